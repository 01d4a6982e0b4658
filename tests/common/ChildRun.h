// Running a piece of a test in a child process with a time limit, so that a call that blocks
// fails the test instead of hanging it.
#pragma once

#include "common/Error.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs `work` in a child process and gives the text it returned ("raised N" when it raised the
// run-time error N); nullopt when the child had not ended after `timeout_ms` (it is killed then).
inline std::optional<std::string> InChildWithin(int timeout_ms,
                                                const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        try {
            result = work();
        } catch (const RuntimeError& e) {
            result = "raised " + std::to_string(e.number);
        }
        size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            result.append(buf, static_cast<size_t>(n));
        else
            ended = true;
    }
    ::close(fds[0]);
    if (!ended)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!ended)
        return std::nullopt;
    return result;
}
