// Starting, watching and ending other programs: one argument vector, never a shell.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct SpawnOptions {
    // A detached program runs in a session of its own with its standard streams on /dev/null
    // and no other descriptor of the starter's, so it outlives its starter and holds none of the
    // starter's pipes or files open.
    bool detached = false;
    // When set, the program's standard error goes to this file, created or emptied (0600).
    std::string error_file = {};
    // The same for its standard output.
    std::string output_file = {};
    // When not -1, the program's standard output is this descriptor (a pipe's writing end, say).
    int output_fd = -1;
};

class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}

    pid_t Pid() const { return pid_; }
    bool Held() const { return pid_ > 0; }
    // True while the process has not ended; an ended process is reaped here.
    bool IsRunning();
    // Waits up to timeout_ms (negative: for ever) for the end; true when it ended. The exit
    // status, as waitpid reports it, is kept in ExitStatus().
    bool Wait(int timeout_ms = -1);
    int ExitStatus() const { return status_; }
    // SIGTERM, then SIGKILL after a short grace; always reaped. The handle is released.
    void Terminate(int grace_ms = 2000);
    // Forgets the process without ending it.
    void Release() { pid_ = 0; }
    // A descriptor that becomes readable once the process has ended (close it when done), or -1
    // when there is no process to watch (none held, already reaped) or the system has no such
    // descriptors. Only for a process not yet reaped: a reaped one's number may belong to another.
    int OpenEndNotifier() const;

private:
    pid_t pid_ = 0;
    int status_ = 0;
    bool ended_ = false;
};

// Starts argv[0] (looked up in PATH when it holds no "/") with the given arguments. Raises
// RuntimeError 10000 "Cannot execute: " + the command line when the program cannot be started.
ChildProcess SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// A handler's one argument: everything after the program's name, joined with single blanks, so a
// path with blanks arrives whole even when it was split into several arguments.
std::string CommandLineArgument(int argc, char** argv);

// True when argument is the option `option` (--help, --version, ...) and nothing of that name
// exists: a file or folder so named is never taken for an option, so no caller breaks.
bool IsOption(const std::string& argument, const char* option);

// The argument vector as one readable command line (for messages only; nothing parses it).
std::string CommandLineText(const std::vector<std::string>& argv);
