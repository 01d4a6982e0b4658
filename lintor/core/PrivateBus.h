// A session bus of the service's own when the environment names none: the print handler reaches
// the PDF host over it. Its address is read from the daemon's own notice on a pipe; one that
// dies while the service runs is started again before the next document; it ends with the
// service (the PDF host ends with it), and a run killed outright has its bus ended by the next.
#pragma once

#include "common/Process.h"

#include <string>

class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // True when a bus is there or was started (its address then in DBUS_SESSION_BUS_ADDRESS);
    // else false with why.
    bool Ensure(const std::string& temp_dir, std::string& why);
    // Why nothing may be downloaded now: the service's own bus ended and could not be started
    // again (empty text when it runs, was started again, or is not the service's own).
    std::string Readiness();
    // True when the bus is the service's own.
    bool Own() const { return !temp_dir_.empty(); }

    // A text as a value of a D-Bus address, every byte outside the optionally-escaped set
    // written %XX, so that a folder with blanks, commas or any letter stays one value.
    static std::string EscapeAddressValue(const std::string& text);

private:
    bool Start(std::string& why);
    // The bus of a run that was killed outright: only a dbus-daemon whose address names this
    // temp folder.
    void EndStaleBus();

    ChildProcess daemon_;
    std::string temp_dir_; // set once the bus is the service's own
};
