// A CUPS server of a test's own, with its own recording printer, for tests that stop or break
// the print system (the shared one of the test services stays untouched). It is set up by the
// same script as the shared one (tests/services/cups.start), in a folder of its own.
#pragma once

#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

namespace TestFiles {

class PrivateCups {
public:
    // Starts the server and its printer under `folder`; Started() tells whether it came up.
    // `max_jobs`: the jobs it keeps, finished ones among them (0: no limit).
    explicit PrivateCups(const std::filesystem::path& folder, int max_jobs = 0) {
        const std::string script = std::string(LINTOR_SOURCE_DIR) + "/tests/services/cups.start";
        const std::string started = (folder / "started").string();
        std::filesystem::create_directories(folder);
        // The backend runs as an unprivileged user: it must pass through the folder above.
        std::error_code ec;
        std::filesystem::permissions(folder.parent_path(),
                                     std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add, ec);
        ProgramRun run = RunProgram(
            {"/bin/bash", "-c",
             "set -e; export LINTOR_TEST_RUNTIME=\"$1\" LINTOR_TEST_BIN_DIR=\"$2\" "
             "LINTOR_CUPS_MAX_JOBS=\"$5\"; "
             "source \"$3\"; printf '%s\\n' \"$lintor_cups_pid\" \"$lintor_cups_printer_pid\" "
             "\"$CUPS_SERVER\" \"$LINTOR_TEST_PRINTER\" \"$LINTOR_TEST_PRINTER_SPOOL\" > \"$4\"",
             "cups", folder.string(), LINTOR_TEST_BIN_DIR, script, started,
             std::to_string(max_jobs)},
            (folder / "start.err").string(), 60000);
        std::ifstream in(started);
        std::string scheduler, printer;
        if (std::getline(in, scheduler) && std::getline(in, printer) && std::getline(in, server_) &&
            std::getline(in, queue_) && std::getline(in, spool_)) {
            scheduler_pid_ = std::stoi(scheduler);
            printer_pid_ = std::stoi(printer);
        }
        start_error_ = run.err;
    }
    ~PrivateCups() {
        for (pid_t pid : {scheduler_pid_, printer_pid_}) {
            if (pid <= 0)
                continue;
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 50 && ::kill(pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(pid, SIGKILL);
        }
    }
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    bool Started() const { return scheduler_pid_ > 0 && printer_pid_ > 0; }
    const std::string& StartError() const { return start_error_; }
    // The value for CUPS_SERVER, the test queue's name and the printer's spool folder.
    const std::string& Server() const { return server_; }
    const std::string& Queue() const { return queue_; }
    const std::string& Spool() const { return spool_; }
    // Stops the scheduler the way a hung one behaves (it takes connections, answers nothing),
    // and lets it go on.
    void Stall() const { ::kill(scheduler_pid_, SIGSTOP); }
    void Resume() const { ::kill(scheduler_pid_, SIGCONT); }

private:
    pid_t scheduler_pid_ = 0;
    pid_t printer_pid_ = 0;
    std::string server_, queue_, spool_, start_error_;
};

} // namespace TestFiles
