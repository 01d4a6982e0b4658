// Signals turned into events of the event loop: the handler only writes the signal's number into
// a pipe, and the loop calls back with it, where any work is safe.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <initializer_list>
#include <memory>

class SignalEvents {
public:
    // Catches the signals for as long as the object lives; on_signal runs on the event loop of
    // the calling thread. Ok() is false when the pipe or a handler could not be set up.
    SignalEvents(std::initializer_list<int> caught, std::function<void(int)> on_signal);
    ~SignalEvents();
    SignalEvents(const SignalEvents&) = delete;
    SignalEvents& operator=(const SignalEvents&) = delete;

    bool Ok() const { return notifier_ != nullptr; }

    // Holds the signals back from the program's first instant until a SignalEvents takes them:
    // one that comes during the start-up waits and is then taken as any other, instead of
    // ending the program with no clean-up. Programs started later get an empty mask.
    static void HoldFromStart(std::initializer_list<int> held);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> on_signal_;
};
