// Starting, watching and ending the handler programs of the document printer's jobs.
#pragma once

#include "common/Process.h"

#include <string>
#include <vector>

namespace MDocument {

// Starts the program (argv[0], a path) with its arguments, no shell in between, and keeps the
// process in process_information. Returns true; raises RuntimeError 10000 (source
// "MDocument:MyExecuteExe", "Cannot execute: " and the command line) when it cannot start.
bool MyExecuteExe(const std::vector<std::string>& argv, ChildProcess& process_information);

// True while the process has not ended. Never blocks; an ended process is reaped here. False
// when no process is held.
bool IsMyProcessRunning(ChildProcess& process_information);

// Ends the process if it still runs (SIGTERM, then SIGKILL after a grace period), reaps it and
// releases it. Also releases a process that ended by itself. Returns true.
bool MyTerminateExe(ChildProcess& process_information);

} // namespace MDocument
