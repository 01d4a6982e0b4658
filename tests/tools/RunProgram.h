// Running a program of the project to its end from a test, its standard error kept in a file.
#pragma once

#include "Process.h"
#include "TestFiles.h"

#include <string>
#include <sys/wait.h>
#include <vector>

namespace TestFiles {

struct ProgramRun {
    bool ended = false;
    int exit_code = -1; // 128 + the signal's number when a signal ended it
    std::string err;    // what the program wrote to standard error
};

// Runs argv to its end; after timeout_ms it is ended and `ended` stays false.
inline ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& err_file,
                             int timeout_ms = 60000) {
    ProgramRun run;
    ChildProcess child = SpawnProcess(argv, SpawnOptions{.error_file = err_file});
    run.ended = child.Wait(timeout_ms);
    if (!run.ended) {
        child.Terminate(500);
    } else {
        const int status = child.ExitStatus();
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.err = ReadAll(err_file);
    return run;
}

} // namespace TestFiles
