// Starting, watching and ending the handler programs of the document printer's jobs.
#include "lintor/core/MDocument.h"

namespace MDocument {

namespace {
// How long a handler is given to end after SIGTERM before it is killed.
constexpr int kGraceMs = 2000;
} // namespace

bool MyExecuteExe(const std::vector<std::string>& argv, ChildProcess& process_information) {
    process_information = SpawnProcess(argv);
    return true;
}

bool IsMyProcessRunning(ChildProcess& process_information) {
    try {
        return process_information.IsRunning();
    } catch (...) {
        return false;
    }
}

bool MyTerminateExe(ChildProcess& process_information) {
    try {
        process_information.Terminate(kGraceMs);
    } catch (...) {
        // Nothing to end: the process is gone or was never held.
    }
    process_information.Release();
    return true;
}

} // namespace MDocument
