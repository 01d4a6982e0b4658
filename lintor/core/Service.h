// lintor without a window: the print station's service mode and the status query. The service
// starts as the windowed program does (Lintor.ini, the day's log file), runs the auto-print loop
// from the start with Lintor.ini's Auto Print criteria, logs every line also on standard error
// and every box the window would show as an "Error: " line, and stops cleanly on SIGTERM and
// SIGINT; SIGHUP reads Lintor.ini again. It needs no display and no session bus: without one it
// starts a private bus for itself and its handlers and ends it on exit.
#pragma once

#include <string>

namespace Service {

// Exit statuses: a start-up that cannot go on, and --status for a root folder without a loop.
inline constexpr int kStartupFailed = 2;
inline constexpr int kNotRunning = 3;

// Runs the service on the root folder (empty: the program's folder) until it is stopped. The
// process must have no application object yet; one without windows is made here.
int Main(int argc, char** argv, const std::string& root);

// Prints whether a loop runs on the root folder, since when, the last poll and its outcome, the
// documents printed today and the next poll's time: as text lines, or with `json` as one JSON
// object. 0 when one runs, kNotRunning when not (none runs, or the window holds the root folder
// with its loop stopped), kStartupFailed (with a line on standard error) for a root folder that
// does not exist.
int Status(const std::string& root, bool json = false);

// The status file the service replaces after every poll (lintor.status in the root folder).
std::string StatusFileName(const std::string& root_dir);

} // namespace Service
