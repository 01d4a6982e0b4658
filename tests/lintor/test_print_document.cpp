// Print jobs end to end: a document downloaded from the TE simulator through carrow, printed
// through pagrin and the PDF host on the private CUPS server, its bytes checked at the
// recording printer.
#include "tests/lintor/DocumentTestSupport.h"
#include "tests/tools/PrinterSpool.h"

#include <gtest/gtest.h>

using namespace doc_test;

namespace {

TEST_F(PrintDocumentTest, DownloadedDocumentArrivesAtThePrinter) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string pdf_bytes =
        SamplePdf::Make(std::string(info->name()) + " " + std::to_string(::getpid()));
    TeSim sim({{"REF-P", {{"Status", "R"}}, pdf_bytes}});
    MainMod::Settings().Host = sim.Url();
    CDocument doc;
    ASSERT_TRUE(Login(doc)) << doc.err_obj.err_desc;
    const std::string placeholder = MInfCommon::CreateTempFile(MainMod::Settings().TempDir, "prt");
    const std::string pdf = Download(doc, "REF-P", placeholder);
    ASSERT_EQ(pdf, placeholder + ".pdf") << doc.err_obj.err_desc;

    ASSERT_TRUE(doc.PrintDocumentStart(pdf)) << doc.err_obj.err_desc;
    EXPECT_EQ(WaitForPrint(doc), Outcome::Output);
    EXPECT_EQ(MInfIniFileIO::ReadIniFile(doc.WorkFileName(), "Params", "Status"), "FINISH")
        << MInfIniFileIO::ReadIniFile(doc.WorkFileName(), "Params", "ErrorDesc");
    EXPECT_FALSE(doc.PrintDocumentStillRunning());
    EXPECT_TRUE(doc.PrintDocumentEnd());
    EXPECT_TRUE(doc.DataTransferCancel());
    EXPECT_EQ(PrinterSpool::WaitForJobs(pdf_bytes, 1), 1);
    EXPECT_EQ(Zombies(), 0);
    const std::string base = placeholder.substr(placeholder.rfind('/') + 1);
    EXPECT_EQ(TempNames(), (std::vector<std::string>{base + ".pdf", base + ".tmp"}));
}

TEST_F(PrintDocumentTest, PrintHandlerKilledIsLostNotPrinted) {
    // An "Acrobat" that never answers keeps pagrin waiting for it.
    const std::string silent = dir_.File("silent host");
    SamplePdf::WriteFile(silent, "#!/bin/sh\nsleep 3\n");
    ::chmod(silent.c_str(), 0755);
    MainMod::Settings().AcrobatExe = "\"" + silent + "\"";
    const std::string pdf = dir_.File("x.pdf");
    SamplePdf::WriteFile(pdf, SamplePdf::Make("never printed"));
    CDocument doc;
    ASSERT_TRUE(doc.PrintDocumentStart(pdf)) << doc.err_obj.err_desc;
    const std::string work = doc.WorkFileName();
    std::vector<pid_t> handlers;
    for (int i = 0; i < 500 && handlers.empty(); ++i) {
        handlers = ChildrenRunning(work.substr(0, work.size() - 5) + ".in");
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_TRUE(doc.PrintDocumentStillRunning());
    ::kill(handlers[0], SIGKILL);
    EXPECT_EQ(WaitForPrint(doc, 10s), Outcome::HandlerLost);
    EXPECT_EQ(doc.err_obj.err_no, CDocument::kHandlerLost);
    EXPECT_EQ(doc.err_obj.err_desc, "The print handler ended without reporting an outcome.");
    EXPECT_TRUE(doc.PrintDocumentEnd());
    EXPECT_FALSE(doc.PrintDocumentStillRunning());
    EXPECT_TRUE(doc.DataTransferCancel());
    EXPECT_EQ(Zombies(), 0);
}

} // namespace
