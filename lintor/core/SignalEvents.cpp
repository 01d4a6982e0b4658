// Signals as event-loop events, through a self-pipe.
#include "lintor/core/SignalEvents.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// One pipe shared by every SignalEvents; -1 means it has not been made yet.
int signal_pipe[2] = {-1, -1};

void OnSignal(int number) {
    // The handler may interrupt code that is about to read errno, so the write must not change it.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // The pipe is non-blocking, so on a full pipe the byte is dropped instead of stalling the
    // handler.
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalEvents::SignalEvents(std::initializer_list<int> caught, std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
    // Only the first constructor makes the pipe; later ones reuse it.
    if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigset_t taken;
    sigemptyset(&taken);
    for (const int number : caught) {
        // Returning here leaves notifier_ null, so Ok() is false.
        if (::sigaction(number, &action, nullptr) != 0)
            return;
        sigaddset(&taken, number);
    }
    // Held back since the start (HoldFromStart): one that came meanwhile is taken now.
    ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
    notifier_ = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char numbers[16];
        ssize_t n;
        // Reads until the non-blocking pipe is empty, so one activation handles every pending
        // signal.
        while ((n = ::read(signal_pipe[0], numbers, sizeof numbers)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                if (on_signal_)
                    on_signal_(numbers[i]);
    });
}

SignalEvents::~SignalEvents() = default;

void SignalEvents::HoldFromStart(std::initializer_list<int> held) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : held)
        sigaddset(&set, number);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
