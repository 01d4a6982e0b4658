// Handler jobs: the job files as written (bytes, names, modes), the choice of the base path, and
// the handler processes started, replaced, ended and reaped.
#include "platform/Printers.h"
#include "tests/lintor/DocumentTestSupport.h"

#include <gtest/gtest.h>

using namespace doc_test;

namespace {

// Gives the job's base path by cutting ".work" off the work file name; every other job file is
// this base plus its own extension. For example, /tmp/t/CARROW_12.work gives /tmp/t/CARROW_12.
std::string BaseOf(const CDocument& doc) {
    const std::string work = doc.WorkFileName();
    return work.substr(0, work.size() - std::string(".work").size());
}

// Returns the permission bits, special bits included, or 0 when stat fails, so a missing file
// fails a check for 0600 rather than passing it.
unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Points the settings' Host at a loopback TE that by default answers every request with an OK
// reply carrying session S, so each transfer the tests start completes.
class JobTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        MainMod::Settings().Host = te_.Url();
        te_.AnswerAlways(
            Reply{.body = TeReply("<ReturnCode>OK</ReturnCode><SessionId>S</SessionId>")});
    }
    // Answers only after the test lets it (or after 20 s).
    void HoldAnswers() {
        // Polls release_ every 10 ms, at most 2000 times, so the handler process stays alive and
        // visible until the test sets the flag.
        te_.Answer([this](const std::string&) {
            for (int i = 0; i < 2000 && !release_; ++i)
                std::this_thread::sleep_for(10ms);
            return Reply{.body = TeReply("<ReturnCode>OK</ReturnCode>")};
        });
    }
    void TearDown() override {
        // Set before the base TearDown so that a held answer returns at once and its handler can
        // end, instead of waiting out the full 20 s.
        release_ = true;
        DocumentTest::TearDown();
    }
    // Atomic because the answer callback reads it while the test body writes it.
    std::atomic<bool> release_{false};
    LoopbackTe te_;
};

TEST_F(JobTest, TransferJobFilesAreWrittenExactly) {
    CDocument doc;
    ASSERT_TRUE(doc.LoginStart()) << doc.err_obj.err_desc;
    const std::string base = BaseOf(doc);
    // The name without the temp folder must be CARROW_ followed by at least one digit and nothing
    // but digits.
    const std::string name = base.substr(temp_.size());
    EXPECT_EQ(base.substr(0, temp_.size()), temp_);
    ASSERT_EQ(name.rfind("CARROW_", 0), 0u);
    EXPECT_FALSE(name.substr(7).empty());
    EXPECT_EQ(name.substr(7).find_first_not_of("0123456789"), std::string::npos)
        << "the number is whole: " << name;
    EXPECT_EQ(doc.OutputFileName(), base + ".out");

    // The limits of the settings go with every transfer: the whole time and the answer's size.
    EXPECT_EQ(TestFiles::ReadAll(base + ".in"),
              "[Params]\r\nURL=" + te_.Url() +
                  "\r\nMethod=POST\r\nEncoding=content-type: "
                  "text/plain\r\nPostData=" +
                  base + ".in_post\r\nTimeLimit=300\r\nMaxBytes=268435456\r\n");
    // The body file must be a single line, ended by CRLF, with no other CR or LF inside it.
    const std::string body = TestFiles::ReadAll(base + ".in_post");
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
    EXPECT_EQ(body.substr(0, body.size() - 2).find_first_of("\r\n"), std::string::npos);
    // Both job files are created readable and writable by their owner only.
    EXPECT_EQ(Mode(base + ".in"), 0600u);
    EXPECT_EQ(Mode(base + ".in_post"), 0600u);

    ASSERT_EQ(WaitForTransfer(doc), Outcome::Output);
    // The TE receives the body without its CRLF, so adding the CRLF back must match the file byte
    // for byte.
    EXPECT_EQ(te_.Bodies().at(0) + "\r\n", body) << "carrow sends the body without its line end";
    EXPECT_TRUE(doc.LoginEnd());
    // Once LoginEnd has run, no job file of any extension is left in the temp folder.
    EXPECT_TRUE(TempNames().empty());
}

TEST_F(JobTest, BaseWithFilesIsNeverReused) {
    // Leftovers of the numbers of the next half minute, each with some file of its base.
    const char* exts[] = {".in", ".work", ".out", ".o", ".other"};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    const time_t secs = now.tv_sec;
    ::localtime_r(&secs, &local);
    // Builds the test's premise that base numbers count hundredths of a second since local
    // midnight. For example, 14:03:09 gives 50589 × 100 = 5058900. The loop then covers one second
    // back and thirty seconds ahead.
    const long first = (local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec) * 100L;
    std::vector<std::string> leftovers;
    for (long n = first - 100; n < first + 3000; ++n) {
        // exts[n % 5] gives each number exactly one leftover, with a different extension in turn,
        // so a base must count as taken whichever job file exists for it.
        leftovers.push_back(temp_ + "CARROW_" + std::to_string(n) + exts[n % 5]);
        SamplePdf::WriteFile(leftovers.back(), "x");
    }
    CDocument doc;
    ASSERT_TRUE(doc.LoginStart()) << doc.err_obj.err_desc;
    const std::string base = BaseOf(doc);
    // The seven characters of "CARROW_" are skipped to read the chosen number, which must lie
    // outside every leftover's range.
    const long number = std::stol(base.substr(temp_.size() + 7));
    EXPECT_TRUE(number < first - 100 || number >= first + 3000) << number;
    ASSERT_EQ(WaitForTransfer(doc), Outcome::Output);
    EXPECT_TRUE(doc.LoginEnd());
    // Starting and ending the job must delete only its own base's files and never a leftover.
    for (const std::string& f : leftovers)
        ASSERT_TRUE(std::filesystem::exists(f)) << f << " belongs to another job";
}

TEST_F(JobTest, NewJobDeletesThePreviousJobsFilesAndEndsItsHandler) {
    HoldAnswers();
    CDocument doc;
    ASSERT_TRUE(doc.LoginStart());
    const std::string old_base = BaseOf(doc);
    // Waits up to 5 s for the held request to reach the TE, so the login handler is surely running
    // before the second start.
    for (int i = 0; i < 500 && te_.Bodies().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(ChildrenRunning(old_base).size(), 1u);

    // A new start on the same document while the login is held must end the old handler, reap it
    // and delete every file of the old base.
    ASSERT_TRUE(doc.SearchStart({}));
    EXPECT_NE(BaseOf(doc), old_base);
    EXPECT_TRUE(ChildrenRunning(old_base).empty()) << "the old handler was ended";
    EXPECT_EQ(Zombies(), 0) << "and reaped";
    for (const std::string& n : TempNames())
        EXPECT_NE(n.rfind(old_base.substr(temp_.size()) + ".", 0), 0u) << n;
    // Releases the held answer so that the search's own handler can finish and leave its output.
    release_ = true;
    EXPECT_EQ(WaitForTransfer(doc), Outcome::Output);
    EXPECT_TRUE(doc.SearchEnd());
    EXPECT_TRUE(TempNames().empty());
}

// The document goes out of scope while its handler is held. Its destruction must end that handler
// and leave no zombie process.
TEST_F(JobTest, DestroyingTheDocumentEndsARunningHandler) {
    HoldAnswers();
    std::string base;
    {
        CDocument doc;
        ASSERT_TRUE(doc.LoginStart());
        base = BaseOf(doc);
        for (int i = 0; i < 500 && te_.Bodies().empty(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(ChildrenRunning(base).size(), 1u);
    }
    EXPECT_TRUE(ChildrenRunning(base).empty());
    EXPECT_EQ(Zombies(), 0);
}

TEST_F(JobTest, CancelStopsARunningHandlerAndDeletesEverything) {
    HoldAnswers();
    CDocument doc;
    ASSERT_TRUE(doc.GetDocumentStart("R1"));
    const std::string base = BaseOf(doc);
    for (int i = 0; i < 500 && te_.Bodies().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    // Cancel must end the running handler at once, reap it and delete all the job's files, so
    // nothing is still running afterwards.
    EXPECT_TRUE(doc.DataTransferStillRunning());
    EXPECT_TRUE(doc.DataTransferCancel());
    EXPECT_FALSE(doc.DataTransferStillRunning());
    EXPECT_TRUE(ChildrenRunning(base).empty());
    EXPECT_EQ(Zombies(), 0);
    EXPECT_TRUE(TempNames().empty());
}

TEST_F(JobTest, EndCallWithoutResponseFailsAndStillEndsTheJob) {
    HoldAnswers();
    CDocument doc;
    ASSERT_TRUE(doc.SearchStart({}));
    // The held answer means no output file exists yet, so SearchEnd fails with FileNotFound;
    // err_src names SearchEnd twice before the program name, and the job's files are still
    // deleted.
    EXPECT_FALSE(doc.SearchEnd()) << "no response yet";
    EXPECT_EQ(doc.err_obj.err_no, PlatformError::FileNotFound);
    const std::string t = AppTitle();
    EXPECT_EQ(doc.err_obj.err_src, "[" + t + ":SearchEnd][" + t + ":SearchEnd]" + ProgramName());
    EXPECT_TRUE(TempNames().empty());
    EXPECT_EQ(Zombies(), 0);
}

TEST_F(JobTest, TempFolderMissingFailsTheStartWithAFileError) {
    // The temp folder does not exist, so writing the job files fails. The error's source names
    // LoginStart and then DataTransferStart, and a cancel afterwards still succeeds.
    MainMod::Settings().TempDir = dir_.File("gone") + "/";
    CDocument doc;
    EXPECT_FALSE(doc.LoginStart());
    EXPECT_NE(doc.err_obj.err_no, 0);
    const std::string t = AppTitle();
    EXPECT_EQ(doc.err_obj.err_src,
              "[" + t + ":LoginStart][" + t + ":DataTransferStart]" + ProgramName());
    EXPECT_TRUE(doc.DataTransferCancel());
}

// ---------------------------------------------------------------------------------------------
// Print jobs without a print handler: the job file stays until the job is ended

TEST_F(JobTest, PrintJobFileIsWrittenExactly) {
    // RootDir holds no pagrin handler, so each start fails with 10003 only after the job file has
    // been written, which lets the test read that file.
    auto& s = MainMod::Settings();
    const std::string root = dir_.File("root");
    std::filesystem::create_directory(root);
    s.RootDir = root + "/";
    s.PrinterName = "Office 2";
    s.PrinterDriver = "cups";
    s.PrinterPort = "socket://127.0.0.1:9100";
    s.PrintCopies = 2;
    s.AcrobatExe = "/opt/pdf host/pdfhost";
    s.AcrobatCloseWhenFinished = true;

    CDocument doc;
    // The PDF path and the Acrobat path contain spaces and are written as they are, without
    // quotes.
    EXPECT_FALSE(doc.PrintDocumentStart("/tmp/my docs/prt1.pdf"));
    EXPECT_EQ(doc.err_obj.err_no, 10003);
    EXPECT_EQ(doc.err_obj.err_desc, "Cannot find file '" + root + "/pagrin'.");
    EXPECT_EQ(doc.err_obj.err_src, AppTitle() + ":PrintDocumentStart");
    const std::string base = BaseOf(doc);
    ASSERT_EQ(base.rfind(temp_ + "PAGRIN_", 0), 0u) << base;
    EXPECT_EQ(TestFiles::ReadAll(base + ".in"),
              "[Params]\r\nPdfFileName=/tmp/my docs/prt1.pdf\r\nPrinterName=Office 2\r\n"
              "PrinterDriver=cups\r\nPrinterPort=socket://127.0.0.1:9100\r\nCopies=2\r\n"
              "AcrobatPath=/opt/pdf host/pdfhost\r\nAcrobatCloseWhenFinish=True\r\n");
    EXPECT_EQ(Mode(base + ".in"), 0600u);
    EXPECT_EQ(TempNames().size(), 1u) << "no body file for a print";

    // No Acrobat path: the line is left out. A relative PDF name is made absolute.
    s.AcrobatExe = "";
    s.AcrobatCloseWhenFinished = false;
    s.PrintCopies = 1;
    EXPECT_FALSE(doc.PrintDocumentStart("rel.pdf"));
    // The second start deletes the first job's file, so only the new .in file remains.
    EXPECT_TRUE(TempNames().size() == 1u) << "the previous job's file was deleted";
    EXPECT_EQ(TestFiles::ReadAll(BaseOf(doc) + ".in"),
              "[Params]\r\nPdfFileName=" + (std::filesystem::current_path() / "rel.pdf").string() +
                  "\r\nPrinterName=Office 2\r\nPrinterDriver=cups\r\nPrinterPort=socket://"
                  "127.0.0.1:9100\r\nCopies=1\r\nAcrobatCloseWhenFinish=False\r\n");

    // No handler ever ran: StillRunning is false, End and Cancel succeed, and only
    // DataTransferCancel deletes the remaining job file.
    EXPECT_FALSE(doc.PrintDocumentStillRunning());
    EXPECT_TRUE(doc.PrintDocumentEnd());
    EXPECT_TRUE(doc.PrintDocumentCancel());
    EXPECT_FALSE(doc.HandlerLost()) << "no handler was started";
    EXPECT_EQ(TempNames().size(), 1u) << "PrintDocumentEnd leaves the files";
    EXPECT_TRUE(doc.DataTransferCancel());
    EXPECT_TRUE(TempNames().empty());
}

// A print target: its printer (with the driver and port CUPS gives it), copies and options in
// the job file; what is left empty is the settings'. A target that cannot be printed as it says
// writes no job.
TEST_F(JobTest, PrintJobFileTakesTheTarget) {
    // The second test printer comes from the environment, and CUPS_SERVER must be set as well,
    // because the target cases look printers up in the private CUPS server.
    const char* second = std::getenv("LINTOR_TEST_PRINTER2");
    if (!second || !std::getenv("CUPS_SERVER"))
        FAIL() << "The private CUPS server is not running: run the tests through "
                  "tests/services/run (scripts/test does).";
    auto& s = MainMod::Settings();
    const std::string root = dir_.File("root");
    std::filesystem::create_directory(root);
    s.RootDir = root + "/";
    s.PrinterName = "Office 2";
    s.PrinterDriver = "cups";
    s.PrinterPort = "socket://127.0.0.1:9100";
    s.PrintCopies = 2;
    s.AcrobatExe = "";
    s.AcrobatCloseWhenFinished = false;
    // Takes the listed printer whose device is the second one, so that its driver and port go into
    // the expected lines; an empty port means it was not found.
    Printers::Printer other;
    for (const Printers::Printer& p : Printers::List())
        if (p.device == second)
            other = p;
    ASSERT_FALSE(other.port.empty());

    const std::string head = "[Params]\r\nPdfFileName=/tmp/p.pdf\r\n";
    const std::string tail = "AcrobatCloseWhenFinish=False\r\n";
    const std::string settings_printer =
        "PrinterName=Office 2\r\nPrinterDriver=cups\r\nPrinterPort=socket://127.0.0.1:9100\r\n";
    const std::string other_printer = "PrinterName=" + other.device +
                                      "\r\nPrinterDriver=" + other.driver +
                                      "\r\nPrinterPort=" + other.port + "\r\n";
    // A target naming the settings' printer uses the settings' driver and port. Media A4 is
    // written as iso_a4_210x297mm, and a value with quotes is escaped and quoted. A printer name
    // with CR and LF, a copies option, a control character in a value, or options text that is too
    // long are each refused with their own number and reason.
    struct Case {
        const char* what;
        PrintTarget target;
        std::string job; // the job file; empty: none is written
        int32_t error_no = 0;
        std::string error{};
    } cases[] = {
        {"Default", {}, head + settings_printer + "Copies=2\r\n" + tail},
        {"SettingsPrinterByName",
         {"Office 2", 0, {}, "Route1"},
         head + settings_printer + "Copies=2\r\n" + tail},
        {"Everything",
         {second,
          3,
          {{"sides", "two-sided-long-edge"}, {"media", "A4"}, {"job-sheets", "a \"b\""}},
          "Route2"},
         head + other_printer +
             "Copies=3\r\nOptions=sides=two-sided-long-edge media=iso_a4_210x297mm "
             "job-sheets=\"a \\\"b\\\"\"\r\n" +
             tail},
        {"CopiesOnly", {"", 1, {}, ""}, head + settings_printer + "Copies=1\r\n" + tail},
        {"UnknownPrinter",
         {"Office_Laser", 0, {}, ""},
         "",
         10003,
         "Cannot find printer 'Office_Laser'."},
        {"PrinterWithALineBreak",
         {std::string(second) + "\r\nHoldJobs=False", 0, {}, ""},
         "",
         10003,
         "Cannot find printer '" + std::string(second) + "\\r\\nHoldJobs=False'."},
        {"ReservedOption",
         {"", 0, {{"copies", "5"}}, ""},
         "",
         10002,
         "Invalid print option copies=5 (the number of copies is given on its own (one job a "
         "copy))."},
        {"LineBreakInAnOption",
         {"", 0, {{"sides", "one-sided\nHoldJobs=False"}}, ""},
         "",
         10002,
         "Invalid print option sides=one-sided\\nHoldJobs=False (the value holds a control "
         "character)."},
        {"OptionsTooLong",
         {"", 0, {{"x", std::string(240, 'y')}, {"z", "0123456789"}}, ""},
         "",
         10000,
         "The text of the print options is too long."},
    };
    // One document serves every case. Each written job is cancelled to delete its file, so the
    // next refused case can check that no file exists.
    CDocument doc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every start fails here: either the target is refused before any file is written, or the
        // job file is written and the handler is then not found.
        EXPECT_FALSE(doc.PrintDocumentStart("/tmp/p.pdf", false, c.target));
        if (c.job.empty()) {
            EXPECT_EQ(doc.err_obj.err_no, c.error_no);
            EXPECT_EQ(doc.err_obj.err_desc, c.error);
            EXPECT_EQ(doc.err_obj.err_src, AppTitle() + ":PrintDocumentStart");
            EXPECT_TRUE(TempNames().empty()) << "a job file was written";
            continue;
        }
        // The handler is missing from the root folder: the job file stays, the start fails.
        EXPECT_EQ(doc.err_obj.err_desc, "Cannot find file '" + root + "/pagrin'.");
        EXPECT_EQ(TestFiles::ReadAll(BaseOf(doc) + ".in"), c.job);
        EXPECT_TRUE(doc.DataTransferCancel());
    }
}

} // namespace
