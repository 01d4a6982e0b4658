// Running a program to its end from a test (standard error in a file) or a benchmark (wait4).
#pragma once

#include "common/Process.h"
#include "tests/tools/TestFiles.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/resource.h>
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

struct MeasuredRun {
    bool ok = false; // it exited with 0
    double wall = 0; // seconds from before the start to its end
    rusage usage{};  // its processor times, peak resident memory and so on, from wait4
};

// Runs argv to its end, waited for with wait4 so its resource use comes back too (benchmarks).
inline MeasuredRun RunMeasured(const std::vector<std::string>& argv) {
    MeasuredRun run;
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child = SpawnProcess(argv);
    const pid_t pid = child.Pid();
    child.Release(); // waited for here, with wait4
    int status = 0;
    pid_t r;
    while ((r = ::wait4(pid, &status, 0, &run.usage)) < 0 && errno == EINTR) {
    }
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace TestFiles
