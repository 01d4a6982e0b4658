// The checks made before the auto-print loop downloads a document.
#include "lintor/core/PrintReadiness.h"

#include "common/MInfCommon.h"
#include "lintor/core/Settings.h"
#include "platform/Printers.h"

#include <sys/stat.h>
#include <unistd.h>

namespace PrintReadiness {

namespace {

// This is true only for a regular file this process may execute. A missing path fails stat, and a
// directory fails S_ISREG even though it has X permission.
bool CanRun(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

// The checks run in order and the first failure is returned: the handler, then the PDF host, then
// the printer queue. QueueRefusal's empty text means every check passed.
std::string Check() {
    const MainMod::ProgramSettings& s = MainMod::Settings();
    // The handler's path is RootDir with the name appended directly, as for the journal file.
    const std::string handler = s.RootDir + "pagrin";
    if (!CanRun(handler))
        return "The print handler '" + handler + "' cannot be started.";
    const std::string host = MInfCommon::CommandProgram(s.AcrobatExe);
    if (!CanRun(host))
        return "The PDF host '" + host + "' cannot be started.";
    return Printers::QueueRefusal(s.PrinterName);
}

} // namespace PrintReadiness
