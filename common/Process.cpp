/*
 * Builds command-line text, starts child processes with posix_spawn and tracks them. SpawnProcess
 * turns argv into a null-terminated array, gives the child an empty signal mask and default
 * handlers, and can detach it or redirect its output; any failure raises RuntimeError 10000. A
 * ChildProcess holds pid_, ended_ and status_: IsRunning and Wait reap the child once and keep its
 * status, and Terminate moves from SIGTERM to SIGKILL, then clears the object.
 */
#include "common/Process.h"

#include "common/Error.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// Joins with single spaces and wraps any argument holding a space, tab or double quote in quotes,
// so {"ls", "a b"} gives: ls "a b".
std::string CommandLineText(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty())
            line += ' ';
        if (a.find_first_of(" \t\"") != std::string::npos)
            line += "\"" + a + "\"";
        else
            line += a;
    }
    return line;
}

// Joins argv[1] onward with spaces and no quoting; argc 1 gives the empty text.
std::string CommandLineArgument(int argc, char** argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            joined += ' ';
        joined += argv[i];
    }
    return joined;
}

// True only when the text equals the option and lstat finds nothing of that name, so an existing
// file named like the option counts as a file.
bool IsOption(const std::string& argument, const char* option) {
    struct stat st {};
    return argument == option && ::lstat(argument.c_str(), &st) != 0;
}

ChildProcess SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
    // Declared to return ChildProcess so that "return fail();" type-checks; it always throws.
    auto fail = [&]() -> ChildProcess {
        throw RuntimeError(10000, "MDocument:MyExecuteExe",
                           "Cannot execute: " + CommandLineText(argv));
    };
    if (argv.empty() || argv[0].empty())
        return fail();
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (options.detached) {
        flags |= POSIX_SPAWN_SETSID;
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
        // Whatever the starter holds without close-on-exec (a caller's pipe among them) stays
        // behind: a reader of such a pipe must not wait for as long as the program runs.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    // output_fd wins over output_file; the output file is not opened through a symbolic link, and
    // both files are created with mode 0600.
    if (options.output_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.output_fd, 1);
    else if (!options.output_file.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.output_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!options.error_file.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = 0;
    // The args pointers point into argv's strings, which outlive the call; a nonzero rc raises the
    // same error.
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return fail();
    return ChildProcess(pid);
}

// After waitpid returns the pid or an error, ended_ stays set, so later calls return false without
// waiting again.
bool ChildProcess::IsRunning() {
    if (pid_ <= 0 || ended_)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0)
        return true;
    if (r == pid_)
        status_ = status;
    ended_ = true; // ended, or not our child any more
    return false;
}

// A negative timeout blocks and retries on EINTR; otherwise it polls every 5 ms, and a timeout of
// 0 returns false at once for a running child.
bool ChildProcess::Wait(int timeout_ms) {
    if (pid_ <= 0 || ended_)
        return true;
    if (timeout_ms < 0) {
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r == pid_)
            status_ = status;
        ended_ = true;
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (IsRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The caller owns the returned descriptor; -1 when there is nothing to watch or the call fails.
int ChildProcess::OpenEndNotifier() const {
    if (pid_ <= 0 || ended_)
        return -1;
    // A process descriptor: readable once the process has ended, also while it waits as a zombie.
    const long fd = ::syscall(SYS_pidfd_open, pid_, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
}

// The fields are reset even when nothing was running, so the object no longer names any process.
void ChildProcess::Terminate(int grace_ms) {
    if (pid_ > 0 && IsRunning()) {
        ::kill(pid_, SIGTERM);
        if (!Wait(grace_ms)) {
            ::kill(pid_, SIGKILL);
            Wait(-1);
        }
    }
    pid_ = 0;
    ended_ = false;
    status_ = 0;
}
