// The PDF host started ahead of a poll's prints: when no program serves the host's conversation
// on the session bus, its program is started beside the poll's search and nothing waits for it,
// so the first print finds it serving (or the print handler waits for it, as without this).
#pragma once

#include "common/Process.h"

#include <string>

class PdfHostStarter {
public:
    PdfHostStarter() = default;
    // A host still running is left to run: it serves until its bus ends, as one the print
    // handler started does.
    ~PdfHostStarter() { host_.Release(); }
    PdfHostStarter(const PdfHostStarter&) = delete;
    PdfHostStarter& operator=(const PdfHostStarter&) = delete;

    // Starts the host's program (the command line of the settings' AcrobatExe) when nobody
    // serves its conversation on the bus DBUS_SESSION_BUS_ADDRESS names now; true when it was
    // started. Nothing when no bus can be reached or the program cannot be started: the print
    // handler then reports it as it would have.
    bool StartAhead(const std::string& host_command);

    // Whether a program serves the host's conversation on the session bus now; false also
    // when no bus can be reached. Asked on a connection of its own each time, so that a bus
    // started again under another address is the one asked.
    static bool Served();

private:
    ChildProcess host_;
};
