// Reads a transfer job's work file over and over, as the printer program does while a transfer
// runs, and reports every read that a reader could misunderstand:
//   work_poller WORK_FILE OUT_FILE REPORT_FILE TIMEOUT_MS
// It stops once OUT_FILE exists or the work file holds ErrorDesc (after one last read), or at
// the time-out. The report holds lines "key=value": reads, torn, error_src_without_no,
// desc_without_src, status_backwards, bytes_backwards, statuses (the distinct Status words seen in
// order), last_bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The order Status should advance in. A word's index here is compared with the highest seen so
// far, and a word outside this list counts as torn.
const std::vector<std::string> kStatuses = {
    "Opening",         "Connecting",           "Opening Request",
    "Sending Request", "Waiting for Response", "Completed"};
// Every key a complete work file may hold. Any other key makes Parse reject the read as torn.
const std::set<std::string> kKeys = {"Status",  "ContentType", "ContentLength", "LastModified",
                                     "Version", "StatusCode",  "StatusText",    "BytesReceived",
                                     "ErrorNo", "ErrorSrc",    "ErrorDesc"};

// False only when the file cannot be opened, for example before it first exists. Such a round
// counts no read.
bool ReadAll(const char* path, std::string& out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return true;
}

// Any kind of entry at the path counts as existing.
bool Exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// Parses a complete work file; false when it is not one (a torn or half-written file).
bool Parse(const std::string& text, std::map<std::string, std::string>& values) {
    values.clear();
    // An empty or half-written header fails here. The header is exactly ten bytes, which is why
    // parsing starts at 10.
    if (text.rfind("[Params]\r\n", 0) != 0)
        return false;
    size_t pos = 10;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        // A last line without its CRLF means the writer had not finished the line when it was
        // read.
        if (end == std::string::npos)
            return false; // a line without its end
        const std::string line = text.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = line.substr(0, eq);
        // A repeated key also makes the read torn.
        if (kKeys.count(key) == 0 || values.count(key) != 0)
            return false;
        values[key] = line.substr(eq + 1);
        pos = end + 2;
    }
    return true;
}

// Only a non-empty run of ASCII digits passes, so a sign or a cut-off value with other bytes is
// refused.
bool IsNumber(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: work_poller WORK OUT REPORT TIMEOUT_MS\n");
        return 2;
    }
    const char* work = argv[1];
    const char* out = argv[2];
    // atoi gives 0 for text that is not a number. The deadline is then already past, so the loop
    // does exactly two reads.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[4]));

    long reads = 0, torn = 0, src_without_no = 0, desc_without_src = 0, status_back = 0,
         bytes_back = 0;
    // Starting at -1 lets the first known Status, even index 0, count as progress and be listed.
    int last_status = -1;
    // Starting at -1 keeps the first value from counting as backwards. The report shows -1 when no
    // BytesReceived was ever read.
    long long last_bytes = -1;
    std::string statuses;
    bool last_round = false;
    for (;;) {
        // Taken before the read. When true, this round's read and the final round's read both
        // happen after OUT_FILE appeared.
        const bool finished = Exists(out);
        std::string text;
        std::map<std::string, std::string> values;
        if (ReadAll(work, text)) {
            ++reads;
            if (!Parse(text, values)) {
                ++torn;
            } else {
                // MainMod writes ErrorNo, then ErrorSrc, then ErrorDesc. A read holding a later
                // key without the earlier one breaks that order.
                if (values.count("ErrorSrc") && !values.count("ErrorNo"))
                    ++src_without_no;
                if (values.count("ErrorDesc") && !values.count("ErrorSrc"))
                    ++desc_without_src;
                if (auto it = values.find("Status"); it != values.end()) {
                    int index = -1;
                    for (size_t i = 0; i < kStatuses.size(); ++i)
                        if (kStatuses[i] == it->second)
                            index = static_cast<int>(i);
                    if (index < 0) {
                        ++torn;
                    } else {
                        if (index < last_status)
                            ++status_back;
                        // Only a new highest Status is appended, so each word is listed once. For
                        // example, Opening, Connecting, Opening gives "Opening,Connecting" and one
                        // backward step.
                        if (index > last_status) {
                            if (!statuses.empty())
                                statuses += ",";
                            statuses += it->second;
                        }
                        // Keeps the peak, so every later value below it counts as backwards.
                        last_status = index > last_status ? index : last_status;
                    }
                }
                if (auto it = values.find("BytesReceived"); it != values.end()) {
                    if (!IsNumber(it->second)) {
                        ++torn;
                    } else {
                        const long long b = std::atoll(it->second.c_str());
                        // Compared with the previous value, not the peak. For example, 10, 5, 7
                        // counts one backward step and ends with last_bytes 7.
                        if (b < last_bytes)
                            ++bytes_back;
                        last_bytes = b;
                    }
                }
            }
        }
        // The break comes after a read, so the round that sets last_round is followed by exactly
        // one more read.
        if (last_round)
            break;
        // values is empty when the read failed or was torn, so only a fully parsed ErrorDesc stops
        // the loop.
        if (finished || values.count("ErrorDesc") || std::chrono::steady_clock::now() >= deadline)
            last_round = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // The report is written only once polling ends. A failed open exits with 2, the same code as
    // bad usage.
    FILE* report = std::fopen(argv[3], "w");
    if (report == nullptr)
        return 2;
    std::fprintf(report,
                 "reads=%ld\ntorn=%ld\nerror_src_without_no=%ld\ndesc_without_src=%ld\n"
                 "status_backwards=%ld\nbytes_backwards=%ld\nstatuses=%s\nlast_bytes=%lld\n",
                 reads, torn, src_without_no, desc_without_src, status_back, bytes_back,
                 statuses.c_str(), last_bytes);
    std::fclose(report);
    return 0;
}
