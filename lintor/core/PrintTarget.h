// Where and how one document is printed: the printer, the copies and the print options, and
// the print route that chose them.
#pragma once

#include "platform/PrintOptions.h"

#include <cstdint>
#include <string>

struct PrintTarget {
    // The CUPS queue; empty: the settings' PrinterName.
    std::string printer;
    // The number of copies, one held job each; 0: the settings' PrintCopies.
    int32_t copies = 0;
    // CUPS print options ("sides=two-sided-long-edge"); none: the queue's own defaults.
    PrintOptions::List options;
    // The route of Lintor.ini that chose them ("Route2"); empty when none did.
    std::string route;

    bool operator==(const PrintTarget&) const = default;
};
