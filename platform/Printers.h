// The system's printers, from CUPS: device name = the queue's name, driver name = its
// printer-make-and-model (or "cups" when empty), port = its device-uri.
#pragma once

#include <string>
#include <vector>

namespace Printers {

struct Printer {
    std::string device;
    std::string driver;
    std::string port;
};

// Every destination in CUPS's order.
std::vector<Printer> List();

// The default destination (honours lpoptions -d and $PRINTER); three empty texts when none.
void GetDefaultPrinter(std::string& device, std::string& driver, std::string& port);

// Submits a file to a queue and returns once CUPS has accepted the job (its job id). Raises
// RuntimeError with a clear description for an unknown queue, an unreadable file or a refused
// job.
int PrintFile(const std::string& queue, const std::string& file, const std::string& title);

} // namespace Printers
