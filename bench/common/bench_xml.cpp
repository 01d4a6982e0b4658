// Parse speed of the XML helpers on a ListDocuments response of 10,000 entries of 17 fields
// (about 8 MB): XMLParseString with its well-formedness checks, pugixml alone without them,
// XMLOpen from a file, reading every field of every entry as the document list does, and
// `xmllint --noout` on the same file when it is installed. Prints the best of several runs of
// each, in milliseconds and MB/s.
//   bench_xml [entries] [runs]
#include "MInfXml.h"
#include "Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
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

// The wall time of one call, in seconds.
double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best wall time of `runs` calls, in seconds.
double Best(int runs, const std::function<void()>& work) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r)
        best = std::min(best, Seconds(work));
    return best;
}

void Print(const char* label, double seconds, size_t bytes) {
    std::printf("%-44s %9.1f ms %8.1f MB/s\n", label, seconds * 1000.0,
                static_cast<double>(bytes) / 1e6 / seconds);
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
        double best = 1e30;
    };
    Variant variants[] = {
        {"XMLParseString (with the checks)", [&] { MInfXml::XMLParseString(xml, doc); }},
        {"pugixml load_buffer alone (no checks)",
         [&] {
             plain = std::make_unique<pugi::xml_document>();
             if (!plain->load_buffer(xml.data(), xml.size()))
                 std::exit(1);
         }},
        {"XMLOpen (read the file and parse)", [&] { MInfXml::XMLOpen(file, doc); }},
    };
    for (int r = 0; r < runs; ++r) {
        for (Variant& v : variants) {
            v.best = std::min(v.best, Seconds(v.work));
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
        bool ok = true;
        const double seconds = Best(runs, [&] {
            ChildProcess child = SpawnProcess({"xmllint", "--noout", file});
            child.Wait();
            ok = ok && WIFEXITED(child.ExitStatus()) && WEXITSTATUS(child.ExitStatus()) == 0;
        });
        Print(ok ? "xmllint --noout (a process, start included)" : "xmllint --noout (FAILED)",
              seconds, xml.size());
    } else {
        std::printf("xmllint not installed: no comparison\n");
    }
    std::filesystem::remove_all(dir);
    return characters > 0 ? 0 : 1;
}
