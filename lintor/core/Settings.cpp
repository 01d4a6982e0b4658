// The document printer's program-wide values.
#include "lintor/core/Settings.h"

namespace MainMod {

ProgramSettings& Settings() {
    static ProgramSettings settings;
    return settings;
}

} // namespace MainMod
