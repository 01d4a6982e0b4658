// Print options on the print road: pagrin's Options key, what it sends to the host (against the
// stand-in partner), the jobs the real PDF host makes with them on a queue whose driver
// describes its options (their attributes read back from CUPS), and the bytes a printer gets.
#include "common/Process.h"
#include "platform/Printers.h"
#include "tests/pdfprint/BusTestSupport.h"
#include "tests/tools/OptionsQueue.h"
#include "tests/tools/PrivateCups.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kService = "acroview";
const std::string kPagrin = std::string(LINTOR_BIN_DIR) + "/pagrin";
const std::string kPdfHost = std::string(LINTOR_BIN_DIR) + "/pdfhost";
const std::string kPeer = std::string(LINTOR_TEST_BIN_DIR) + "/conversation_peer";

using Keys = std::vector<std::pair<std::string, std::string>>;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class PagrinOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        BusTest::EnsureApp();
        if (!BusTest::HaveSessionBus())
            GTEST_SKIP() << "no session bus (run through tests/services/run)";
        BusTest::StopService(kService);
        ::setenv("LINTOR_REGISTRY", dir_.File("registry.reg").c_str(), 1);
        ::setenv("LINTOR_PEER_LOG", dir_.File("peer.log").c_str(), 1);
        ::setenv("LINTOR_PEER_MODE", "ok", 1);
        ::unsetenv("LINTOR_PEER_SERVICE");
    }
    void TearDown() override {
        BusTest::StopService(kService);
        if (host_.Held())
            host_.Terminate();
        ::unsetenv("LINTOR_REGISTRY");
    }

    void StartHost(const std::string& program) {
        host_ = SpawnProcess({program});
        ASSERT_TRUE(BusTest::WaitForService(kService)) << "the host did not come up";
    }
    // A job file of the keys, each written as it stands.
    std::string WriteJob(const Keys& keys) {
        const std::string path = dir_.File("job.in");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "[Params]\r\n";
        for (const auto& [k, v] : keys)
            out << k << "=" << v << "\r\n";
        return path;
    }
    TestFiles::ProgramRun RunPagrin(const Keys& keys) {
        return TestFiles::RunProgram({kPagrin, WriteJob(keys)}, dir_.File("pagrin.err"), 120000);
    }
    std::vector<std::string> Work() {
        auto lines = BusTest::ReadLines(dir_.Path() / "job.work");
        if (!lines.empty() && lines.front() == "[Params]")
            lines.erase(lines.begin());
        return lines;
    }
    std::vector<std::string> PeerCommands() {
        std::vector<std::string> commands;
        for (const std::string& line : BusTest::ReadLines(dir_.Path() / "peer.log"))
            if (line.rfind("EXEC ", 0) == 0)
                commands.push_back(line.substr(5));
        return commands;
    }
    Keys Job(const std::string& printer, const std::string& pdf = "/tmp/x.pdf") {
        return {{"PdfFileName", pdf},
                {"PrinterName", printer},
                {"PrinterDriver", "cups"},
                {"PrinterPort", "socket://127.0.0.1"},
                {"AcrobatPath", "/nowhere/never-started"}};
    }

    TestFiles::TempDir dir_;
    ChildProcess host_;
};

// ------------------------------------------------------------------------------------------
// What pagrin sends

// The options go as a fifth value, as CUPS reads them (media in its PWG form, values quoted as
// `lp -o` needs), their quotes doubled in the command; a job without options sends the
// four-value command that hosts without options take.
TEST_F(PagrinOptionsTest, OptionsAreTheFifthValueOnlyWhenThereAreAny) {
    StartHost(kPeer);
    const std::string plain = R"([FilePrintTo("/tmp/x.pdf", "p", "cups", "socket://127.0.0.1")] )";
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, plain},
        {"", plain},
        {"   ", plain},
        {"sides=two-sided-long-edge",
         R"([FilePrintTo("/tmp/x.pdf", "p", "cups", "socket://127.0.0.1", )"
         R"("sides=two-sided-long-edge")] )"},
        {"media=A4 job-sheets=\"a b\" page-ranges=1-2",
         R"([FilePrintTo("/tmp/x.pdf", "p", "cups", "socket://127.0.0.1", )"
         R"("job-sheets=""a b"" media=iso_a4_210x297mm page-ranges=1-2")] )"},
        {"x='say \"hi\"'", R"([FilePrintTo("/tmp/x.pdf", "p", "cups", "socket://127.0.0.1", )"
                           R"("x=""say \""hi\""""")] )"},
    };
    size_t seen = 0;
    for (const auto& [options, command] : cases) {
        SCOPED_TRACE(options.value_or("(no key)"));
        Keys job = Job("p");
        if (options)
            job.push_back({"Options", *options});
        const auto run = RunPagrin(job);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
        const auto commands = PeerCommands();
        ASSERT_EQ(commands.size(), seen + 1);
        EXPECT_EQ(commands.back(), command);
        seen = commands.size();
        fs::remove(dir_.Path() / "job.work");
    }
}

// An option that cannot be used fails the job before the host is asked, with the option and the
// reason.
TEST_F(PagrinOptionsTest, OptionsThatCannotBeUsedFailTheJobBeforeAnyConversation) {
    StartHost(kPeer);
    const std::pair<std::string, std::string> cases[] = {
        {"copies=2", "copies=2: the number of copies is given on its own (one job a copy)"},
        {"sides=one-sided job-hold-until=no-hold",
         "job-hold-until=no-hold: the program sets job-hold-until itself"},
        {"sides=one-sided\x01media=A4", "the text holds a control character"},
        {"sides=", "sides=: the value is empty"},
        {"media=caf\xE9", "media=caf\xEF\xBF\xBD: the value is not UTF-8 text"},
    };
    for (const auto& [options, why] : cases) {
        SCOPED_TRACE(options);
        Keys job = Job("p");
        job.push_back({"Options", options});
        const auto run = RunPagrin(job);
        ASSERT_TRUE(run.ended);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_EQ(Work(),
                  (std::vector<std::string>{"Status=ERROR", "ErrorNo=10002",
                                            "ErrorSrc=Pagrin:MainMod:GetInputSettings",
                                            "ErrorDesc=Invalid print options: " + why + "."}));
        fs::remove(dir_.Path() / "job.work");
    }
    EXPECT_TRUE(PeerCommands().empty());
}

// ------------------------------------------------------------------------------------------
// The real PDF host and CUPS

class PagrinOptionsPrintTest : public PagrinOptionsTest {
protected:
    void SetUp() override {
        PagrinOptionsTest::SetUp();
        if (IsSkipped())
            return;
        if (!fs::exists(kPdfHost))
            GTEST_SKIP() << "the PDF host is not built";
        if (Env("CUPS_SERVER").empty() || Env("LINTOR_TEST_PRINTER").empty())
            GTEST_SKIP() << "no test printer (run through tests/services/run)";
        pdf_ = dir_.File("doc.pdf");
        ASSERT_TRUE(SamplePdf::WriteFile(pdf_, OptionsQueue::MakePages("options", 3)));
    }
    std::vector<int> JobIds() {
        for (const std::string& line : Work()) {
            if (line.rfind("JobIds=", 0) != 0)
                continue;
            std::vector<int> ids;
            std::istringstream in(line.substr(7));
            for (int id = 0; in >> id;)
                ids.push_back(id);
            return ids;
        }
        return {};
    }

    std::string pdf_;
};

// Each copy is a job of its own with the options as its attributes, in place of the queue's
// defaults; a tray goes into media-col too, where the scheduler takes a driver's input slot.
TEST_F(PagrinOptionsPrintTest, HeldJobsCarryTheOptionsAsTheirAttributes) {
    OptionsQueue::Queue queue("lintor-pagrin-options", Env("LINTOR_TEST_PRINTER"));
    ASSERT_TRUE(queue.Made()) << queue.Error();
    StartHost(kPdfHost);
    struct Case {
        std::string options;
        int copies;
        std::map<std::string, std::string> attributes; // "": the job has no such attribute
    } cases[] = {
        // The queue's own defaults, which options replace.
        {"", 1, {{"sides", ""}, {"media", ""}, {"print-color-mode", "color"}, {"media-col", ""}}},
        {"sides=two-sided-long-edge media=A4",
         2,
         {{"sides", "two-sided-long-edge"}, {"media", "iso_a4_210x297mm"}}},
        {"sides=two-sided-short-edge media=Letter print-color-mode=monochrome",
         1,
         {{"sides", "two-sided-short-edge"},
          {"media", "na_letter_8.5x11in"},
          {"print-color-mode", "monochrome"}}},
        {"media-source=tray-2 page-ranges=1-2",
         1,
         {{"media-source", "tray-2"},
          {"media-col", "{media-source=tray-2}"},
          {"page-ranges", "1-2"}}},
        {"fit-to-page=true Duplex=DuplexTumble",
         1,
         {{"fit-to-page", "true"}, {"Duplex", "DuplexTumble"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Keys job = Job(queue.Name(), pdf_);
        job.push_back({"Copies", std::to_string(c.copies)});
        job.push_back({"HoldJobs", "True"});
        if (!c.options.empty())
            job.push_back({"Options", c.options});
        const auto run = RunPagrin(job);
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(Work().back(), "Status=FINISH") << run.err;
        const std::vector<int> ids = JobIds();
        ASSERT_EQ(ids.size(), static_cast<size_t>(c.copies));
        for (int id : ids) {
            const auto attributes = OptionsQueue::JobAttributes(id);
            EXPECT_EQ(attributes.count("job-state") ? attributes.at("job-state") : "",
                      "pending-held");
            // One copy a job.
            EXPECT_TRUE(!attributes.count("copies") || attributes.at("copies") == "1")
                << attributes.at("copies");
            for (const auto& [name, value] : c.attributes) {
                const auto found = attributes.find(name);
                EXPECT_EQ(found == attributes.end() ? "" : found->second, value)
                    << name << " of job " << id;
            }
            std::string why;
            EXPECT_TRUE(Printers::CancelJob(id, why)) << why;
        }
        fs::remove(dir_.Path() / "job.work");
    }
}

// What the printer gets: a print server of the test's own, so the one job at its printer is
// this one. The driver's filters turn the options into the printer's own commands: two-sided
// long edge, the second tray, Letter paper, grey, and only the pages asked for.
TEST_F(PagrinOptionsPrintTest, TheOptionsReachThePrintersBytes) {
    TestFiles::TempDir cups_dir;
    TestFiles::PrivateCups cups(cups_dir.Path() / "cups");
    ASSERT_TRUE(cups.Started()) << cups.StartError();
    const std::string shared_server = Env("CUPS_SERVER");
    ::setenv("CUPS_SERVER", cups.Server().c_str(), 1);
    std::unique_ptr<OptionsQueue::Queue> queue;
    // libcups keeps its server per thread, read at a thread's first use.
    std::thread([&] {
        queue = std::make_unique<OptionsQueue::Queue>("lintor-bytes", cups.Queue());
    }).join();
    ASSERT_TRUE(queue->Made()) << queue->Error();
    StartHost(kPdfHost);
    Keys job = Job(queue->Name(), pdf_);
    job.push_back({"Options", "sides=two-sided-long-edge media-source=tray-2 media=Letter "
                              "print-color-mode=monochrome page-ranges=1-2"});
    const auto run = RunPagrin(job);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;

    std::string bytes;
    BusTest::WaitFor(
        [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(cups.Spool(), ec)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("job-", 0) == 0 && name.size() > 4 &&
                    name.substr(name.size() - 4) == ".prn")
                    bytes = TestFiles::ReadAll(entry.path());
            }
            return !bytes.empty();
        },
        90s);
    BusTest::StopService(kService);
    std::thread([&] { queue.reset(); }).join();
    ::setenv("CUPS_SERVER", shared_server.c_str(), 1);
    ASSERT_FALSE(bytes.empty()) << "nothing reached the printer";

    EXPECT_EQ(bytes.rfind("%!PS", 0), 0u) << "the driver makes PostScript";
    const std::string wanted[] = {
        "%%BeginFeature: *Duplex DuplexNoTumble", "<</Duplex true/Tumble false>>setpagedevice",
        "<</MediaPosition 2>>setpagedevice",      "%%HiResBoundingBox: 0 0 612.00 792.00",
        "-sProcessColorModel=DeviceGray",
    };
    for (const std::string& text : wanted)
        EXPECT_NE(bytes.find(text), std::string::npos) << text;
    int pages = 0;
    for (size_t at = bytes.find("\n%%Page: "); at != std::string::npos;
         at = bytes.find("\n%%Page: ", at + 1))
        ++pages;
    EXPECT_EQ(pages, 2) << "page-ranges=1-2 of three pages";
}

} // namespace
