// Reading what arrived at the recording printer of the test services
// ($LINTOR_TEST_PRINTER_SPOOL): one file per job, complete once it has its final name.
#pragma once

#include "tests/tools/TestFiles.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace PrinterSpool {

inline std::string Folder() {
    const char* dir = std::getenv("LINTOR_TEST_PRINTER_SPOOL");
    return dir ? dir : "";
}

// The received jobs whose bytes equal `bytes` (several test programs print at once, so a test
// recognises its own jobs by their content).
inline int CountJobs(const std::string& bytes, const std::string& folder = Folder()) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("job-", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".prn")
            continue;
        if (entry.file_size(ec) == bytes.size() && TestFiles::ReadAll(entry.path()) == bytes)
            ++n;
    }
    return n;
}

// Waits until at least `count` jobs with these bytes have arrived; the number seen.
inline int WaitForJobs(const std::string& bytes, int count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       const std::string& folder = Folder()) {
    auto end = std::chrono::steady_clock::now() + timeout;
    int n = CountJobs(bytes, folder);
    while (n < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        n = CountJobs(bytes, folder);
    }
    return n;
}

} // namespace PrinterSpool
