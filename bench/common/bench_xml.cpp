// Parse speed of the XML helpers on a ListDocuments response of 10,000 entries of 17 fields
// (about 8 MB): XMLParseString with its well-formedness checks, pugixml alone without them,
// XMLOpen from a file, reading every field of every entry as the document list does, and
// `xmllint --noout` on the same file when it is installed. Prints the best of several runs of
// each: wall time, processor time and MB/s of processor time.
//   bench_xml [entries] [runs]
#include "common/MInfXml.h"
#include "common/Process.h"
#include "tests/tools/RunProgram.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kFields[17] = {
    "DocumentRef",    "DocumentType",    "ContentType", "BusinessDomain", "SupplierId",
    "IntermediaryId", "ProductId",       "TransRef",    "TransCurrency",  "TransAmt",
    "SupplierRef",    "IntermediaryRef", "ClientId",    "UserId",         "QueuedOn",
    "DownloadedOn",   "Status"};

// A response as the TE sends it: blanks between elements, now and then a reference or a
// character beyond ASCII in a value.
std::string MakeResponse(int entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                      "<TransactionReturn><ReturnCode>0</ReturnCode><Documents>\r\n";
    char value[160];
    for (int i = 0; i < entries; ++i) {
        xml += "  <DocumentEntry>\r\n";
        for (int f = 0; f < 17; ++f) {
            switch (f) {
            case 9:
                std::snprintf(value, sizeof value, "%d.%02d", 100 + i % 9000, i % 100);
                break;
            case 12:
                std::snprintf(value, sizeof value, "%s %06d",
                              i % 7 == 0 ? "M\xC3\xBCller &amp; Partner" : "Smith and Sons Ltd", i);
                break;
            case 14:
            case 15:
                std::snprintf(value, sizeof value, "2024-%02d-%02d %02d:%02d:%02d", 1 + i % 12,
                              1 + i % 28, i % 24, i % 60, (i * 7) % 60);
                break;
            case 16:
                std::snprintf(value, sizeof value, "%s", i % 3 == 0 ? "R" : "N");
                break;
            default:
                std::snprintf(value, sizeof value, "%.3s%08d-%02d", kFields[f], i, f);
            }
            xml += "    <";
            xml += kFields[f];
            xml += '>';
            xml += value;
            xml += "</";
            xml += kFields[f];
            xml += ">\r\n";
        }
        xml += "  </DocumentEntry>\r\n";
    }
    xml += "</Documents></TransactionReturn>\r\n";
    return xml;
}

// Wall and processor time in seconds. On a machine shared with other work the processor time is
// the steadier figure.
struct Time {
    double wall = 1e30;
    double cpu = 1e30;
};

double CpuNow() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The times of one call.
Time Measure(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuNow();
    work();
    return Time{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                CpuNow() - cpu};
}

void KeepBest(Time& best, const Time& t) {
    best.wall = std::min(best.wall, t.wall);
    best.cpu = std::min(best.cpu, t.cpu);
}

// The best times of `runs` calls.
Time Best(int runs, const std::function<void()>& work) {
    Time best;
    for (int r = 0; r < runs; ++r)
        KeepBest(best, Measure(work));
    return best;
}

// The times of one run of a program, its processor time from wait4; nullopt when it failed.
std::optional<Time> MeasureProgram(const std::vector<std::string>& argv) {
    const TestFiles::MeasuredRun run = TestFiles::RunMeasured(argv);
    if (!run.ok)
        return std::nullopt;
    const auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return Time{run.wall, seconds(run.usage.ru_utime) + seconds(run.usage.ru_stime)};
}

void Print(const char* label, const Time& t, size_t bytes) {
    std::printf("%-44s %8.1f ms wall %8.1f ms cpu %7.1f MB/s (cpu)\n", label, t.wall * 1000.0,
                t.cpu * 1000.0, static_cast<double>(bytes) / 1e6 / t.cpu);
}

bool HaveProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    const std::string xml = MakeResponse(entries);
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("lintor-bench-xml-" + std::to_string(::getpid())))
                                .string();
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/list.xml";
    std::ofstream(file, std::ios::binary) << xml;
    std::printf("document: %d entries of 17 fields, %.2f MB; best of %d runs\n", entries,
                static_cast<double>(xml.size()) / 1e6, runs);

    // The variants take turns within each run, and each parses into a new document that is
    // dropped outside the timing, so that all of them meet the memory in the same state.
    MInfXml::DocumentPtr doc;
    std::unique_ptr<pugi::xml_document> plain;
    size_t characters = 0;
    struct Variant {
        const char* label;
        std::function<void()> work;
        Time best;
    };
    Variant variants[] = {
        {"XMLParseString (with the checks)", [&] { MInfXml::XMLParseString(xml, doc); }, {}},
        {"pugixml load_buffer alone (no checks)",
         [&] {
             plain = std::make_unique<pugi::xml_document>();
             if (!plain->load_buffer(xml.data(), xml.size()))
                 std::exit(1);
         },
         {}},
        {"XMLOpen (read the file and parse)", [&] { MInfXml::XMLOpen(file, doc); }, {}},
    };
    for (int r = 0; r < runs; ++r) {
        for (Variant& v : variants) {
            KeepBest(v.best, Measure(v.work));
            doc.reset();
            plain.reset();
        }
    }
    for (const Variant& v : variants)
        Print(v.label, v.best, xml.size());

    MInfXml::XMLParseString(xml, doc);
    Print("read 17 fields of every entry (XMLGetString)",
          Best(runs,
               [&] {
                   characters = 0;
                   const MInfXml::Node list =
                       MInfXml::XMLGetNode(doc->document_element(), "Documents");
                   for (MInfXml::Node e = list.first_child(); e; e = e.next_sibling())
                       for (const char* field : kFields)
                           characters += MInfXml::XMLGetString(e, field).size();
               }),
          xml.size());

    if (HaveProgram("xmllint")) {
        Time best;
        bool ok = true;
        for (int r = 0; r < runs && ok; ++r) {
            const std::optional<Time> t = MeasureProgram({"xmllint", "--noout", file});
            ok = t.has_value();
            if (ok)
                KeepBest(best, *t);
        }
        if (ok)
            Print("xmllint --noout (a process, start included)", best, xml.size());
        else
            std::printf("xmllint --noout failed\n");
    } else {
        std::printf("xmllint not installed: no comparison\n");
    }
    std::filesystem::remove_all(dir);
    return characters > 0 ? 0 : 1;
}
