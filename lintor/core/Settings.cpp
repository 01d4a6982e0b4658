// The document printer's program-wide values.
#include "Settings.h"

namespace MainMod {

ProgramSettings& Settings() {
    static ProgramSettings settings;
    return settings;
}

} // namespace MainMod
