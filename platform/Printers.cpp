#include "Printers.h"

#include "Error.h"

#include <cerrno>
#include <cstring>
#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Printers {
namespace {

// Owns the destination array that CUPS hands out.
struct DestList {
    cups_dest_t* dests = nullptr;
    int count = 0;
    DestList() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests); }
    ~DestList() { cupsFreeDests(count, dests); }
    DestList(const DestList&) = delete;
    DestList& operator=(const DestList&) = delete;
};

struct DestHolder {
    cups_dest_t* dest = nullptr;
    ~DestHolder() {
        if (dest)
            cupsFreeDests(1, dest);
    }
};

std::string Option(const cups_dest_t* dest, const char* name) {
    const char* value = cupsGetOption(name, dest->num_options, dest->options);
    return value ? value : "";
}

Printer FromDest(const cups_dest_t* dest) {
    Printer p;
    p.device = dest->name ? dest->name : "";
    if (dest->instance && *dest->instance)
        p.device.append("/").append(dest->instance);
    p.driver = Option(dest, "printer-make-and-model");
    if (p.driver.empty())
        p.driver = "cups";
    p.port = Option(dest, "device-uri");
    return p;
}

// True when a CUPS server answers at the configured address.
bool ServerReachable() {
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                10000, nullptr);
    if (!http)
        return false;
    httpClose(http);
    return true;
}

std::string LastCupsError() {
    const char* text = cupsLastErrorString();
    if (text && *text)
        return text;
    return ippErrorString(cupsLastError());
}

} // namespace

std::vector<Printer> List() {
    DestList list;
    std::vector<Printer> printers;
    printers.reserve(static_cast<size_t>(list.count));
    for (int i = 0; i < list.count; ++i)
        printers.push_back(FromDest(&list.dests[i]));
    return printers;
}

void GetDefaultPrinter(std::string& device, std::string& driver, std::string& port) {
    device.clear();
    driver.clear();
    port.clear();
    // With no name CUPS picks the user's default: $LPDEST/$PRINTER, then lpoptions -d, then
    // the server's default destination.
    DestHolder holder;
    holder.dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!holder.dest)
        return;
    Printer p = FromDest(holder.dest);
    device = p.device;
    driver = p.driver;
    port = p.port;
}

int PrintFile(const std::string& queue, const std::string& file, const std::string& title) {
    const int32_t refused = PlatformError::InvalidCall;
    if (queue.empty())
        PlatformError::Raise(refused, "No printer was named.");

    // The file first: a clear reason beats the print system's generic refusal.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        PlatformError::Raise(PlatformError::FromErrno(err),
                             "Cannot read the file '" + file + "': " + std::strerror(err) + ".");
    }
    struct stat st {};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular)
        PlatformError::Raise(PlatformError::PathFileAccess,
                             "Cannot read the file '" + file + "': not a regular file.");

    // A queue may be named with an instance ("queue/instance"), whose options then apply.
    std::string name = queue;
    std::string instance;
    if (size_t slash = queue.find('/'); slash != std::string::npos) {
        name = queue.substr(0, slash);
        instance = queue.substr(slash + 1);
    }
    DestHolder holder;
    if (instance.empty()) {
        holder.dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
    } else {
        // CUPS makes up any instance asked for by name; only the user's defined ones count.
        DestList list;
        if (cupsGetDest(name.c_str(), instance.c_str(), list.count, list.dests))
            holder.dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), instance.c_str());
    }
    if (!holder.dest) {
        if (!ServerReachable())
            PlatformError::Raise(refused, "Cannot reach the print system to print on '" + queue +
                                              "' (" + cupsServer() + ").");
        PlatformError::Raise(refused, "Unknown printer '" + queue + "'.");
    }

    int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, holder.dest->name, file.c_str(),
                             title.empty() ? file.c_str() : title.c_str(), holder.dest->num_options,
                             holder.dest->options);
    if (job <= 0)
        PlatformError::Raise(refused, "The printer '" + queue +
                                          "' refused the job: " + LastCupsError() + ".");
    return job;
}

} // namespace Printers
