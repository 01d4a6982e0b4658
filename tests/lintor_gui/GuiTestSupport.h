// What the window tests share: the application object (offscreen), a root folder holding the
// real handlers with its temp and logs folders, the program's settings pointing at it and at a
// te-sim process, the recording display answering boxes in advance, and the day's log file; for
// the tests that print, the main window with the PDF host running and the test printer.
#pragma once

#include "common/CError.h"
#include "common/MInfDisplay.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/Settings.h"
#include "lintor/gui/ResultListModel.h"
#include "lintor/gui/frmCarrow.h"
#include "lintor/gui/frmMain.h"
#include "platform/Printers.h"
#include "tests/lintor/DocumentTestSupport.h"
#include "tests/tools/EventLoopWait.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/RunProgram.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace gui_test {

using doc_test::SimDocument;
using doc_test::TeSim;

inline void EnsureApp() {
    static int argc = 1;
    static char name[] = "lintor_gui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals may be gone by the time static objects are.
    static QApplication* app = QApplication::instance()
                                   ? static_cast<QApplication*>(QApplication::instance())
                                   : new QApplication(argc, argv);
    (void)app;
}

// Calls f once the event loop runs again (inside a modal dialog shown after this call).
inline void Later(int ms, std::function<void()> f) {
    QTimer::singleShot(ms, QCoreApplication::instance(), std::move(f));
}

// Documents R1..Rn, Ready, each PDF marked with the test's name so the printer's jobs can be told
// apart from other tests'.
inline std::vector<SimDocument> ReadyDocuments(int n, const std::string& marker) {
    std::vector<SimDocument> docs;
    for (int i = 1; i <= n; ++i) {
        SimDocument d;
        d.ref = "R" + std::to_string(i);
        d.fields = {{"DocumentType", "Cover Note " + std::to_string(i)},
                    {"UserId", "CLERK"},
                    {"ProductId", "PROD" + std::to_string(i)},
                    {"SupplierRef", "POL/" + std::to_string(i)},
                    {"ClientId", "C" + std::to_string(i)},
                    {"QueuedOn", "2005-08-0" + std::to_string(i) + " 14:03:09"},
                    {"Status", "R"}};
        d.pdf = SamplePdf::Make(marker + " " + d.ref + " " + std::to_string(::getpid()));
        docs.push_back(d);
    }
    return docs;
}

// A CUPS queue of the test's own on the test printer's device, removed with the object:
// stopping or refusing it holds up no other test. `err` gets the administration's errors.
struct OwnQueue {
    OwnQueue(const std::string& tag, std::string err_file)
        : name(tag + "-" + std::to_string(::getpid())), err(std::move(err_file)) {
        ok = TestFiles::RunProgram(
                 {"lpadmin", "-p", name, "-E", "-v", MainMod::Settings().PrinterPort}, err)
                 .exit_code == 0;
    }
    ~OwnQueue() { TestFiles::RunProgram({"lpadmin", "-x", name}, err); }
    OwnQueue(const OwnQueue&) = delete;
    OwnQueue& operator=(const OwnQueue&) = delete;
    std::string name, err;
    bool ok = false;
};

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        saved_ = MainMod::Settings();
        SharedError().Clear();
        display_ = std::make_unique<MInfDisplay::ScopedDisplay>(boxes_);

        auto& s = MainMod::Settings();
        s = MainMod::ProgramSettings();
        UseRoot(dir_.File("root") + "/");
        s.LoginId = "office1";
        s.LoginPwd = "secret";
        s.LoginUserId = "clerk";
        s.AcrobatExe = doc_test::kBinDir + "pdfhost";
        s.PrintCopies = 1;
        s.PollPeriod = 0;
        s.SignalInterval = 60;
        s.DaysToKeepFiles = 30;
        const char* printer = std::getenv("LINTOR_TEST_PRINTER");
        s.PrinterName = printer ? printer : "";
        for (const Printers::Printer& p : Printers::List())
            if (p.device == s.PrinterName) {
                s.PrinterDriver = p.driver;
                s.PrinterPort = p.port;
            }
        s.LogHandle = 0;
        ASSERT_TRUE(LogMod::NewLogFile());
    }
    // Makes `root` (ending in "/") a root folder with links to the handlers and an empty
    // Lintor.ini, and points the settings at it; a log file already open stays open.
    void UseRoot(const std::string& root) {
        root_ = root;
        std::filesystem::create_directories(root_ + "temp");
        ::chmod((root_ + "temp").c_str(), 0700);
        for (const char* program : {"carrow", "pagrin"})
            std::filesystem::create_symlink(doc_test::kBinDir + program, root_ + program);
        auto& s = MainMod::Settings();
        s.RootDir = root_;
        s.TempDir = root_ + "temp/";
        s.IniFileName = root_ + "Lintor.ini";
        SamplePdf::WriteFile(s.IniFileName, "[Settings]\r\n");
    }
    void TearDown() override {
        // The next test starts without a session or a job of this one.
        CDocument::Instance().DataTransferCancel();
        if (sim_ && CDocument::Instance().IsLoggedIn())
            doc_test::Logout(CDocument::Instance());
        MainMod::CloseLogFile();
        LogMod::Activity().Clear();
        MainMod::Settings() = saved_;
        SharedError().Clear();
        display_.reset();
        // Log in afresh next time: the session of this test's te-sim is gone with it.
        MainMod::Settings().Host = "";
    }

    // Starts te-sim serving the documents and points Host at it.
    void Serve(const std::vector<SimDocument>& docs, std::vector<std::string> options = {}) {
        sim_ = std::make_unique<TeSim>(docs, std::move(options));
        MainMod::Settings().Host = sim_->Url();
    }
    // The actions of the requests te-sim received, in order.
    std::vector<std::string> Actions() const {
        std::vector<std::string> actions;
        for (const std::string& body : sim_->Bodies()) {
            const size_t a = body.find("<Action>"), b = body.find("</Action>");
            actions.push_back(a == std::string::npos ? "?" : body.substr(a + 8, b - a - 8));
        }
        return actions;
    }
    std::vector<std::string> LogLines() const { return LogMod::Activity().Lines(); }
    std::string LogFileText() const { return TestFiles::ReadAll(MainMod::Settings().LogFileName); }

    TestFiles::TempDir dir_;
    std::string root_;
    MInfDisplay::RecordingDisplay boxes_;
    std::unique_ptr<MInfDisplay::ScopedDisplay> display_;
    std::unique_ptr<TeSim> sim_;
    MainMod::ProgramSettings saved_;
};

// The main window end to end: GuiTest with the PDF host running for the test and the test
// services' printer; skipped outside the test services.
class MainPrintTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (MainMod::Settings().PrinterName.empty() || PrinterSpool::Folder().empty())
            GTEST_SKIP() << "no test printer (run through tests/services/run)";
        // The PDF host serves the print handler; started once for the test.
        // Detached: a test that aborts leaves no process holding the test runner's output.
        host_ = SpawnProcess({doc_test::kBinDir + "pdfhost"}, SpawnOptions{.detached = true});
        ASSERT_TRUE(WaitUntil([] { return doc_test::ChildrenRunning("pdfhost").size() == 1; }));
    }
    void TearDown() override {
        window_.reset();
        if (host_.Held())
            host_.Terminate(2000);
        GuiTest::TearDown();
    }
    frmMain& Window(std::unique_ptr<TickSource> ticks = nullptr) {
        window_ = std::make_unique<frmMain>(std::move(ticks));
        window_->show();
        // First activation shows the log file's name.
        EXPECT_TRUE(WaitUntil([&] { return !window_->lblFileName(0)->text().isEmpty(); }, 5000));
        return *window_;
    }
    // Opens the window on a manual tick source, starts the auto-print loop from its tab and
    // returns the source, whose Fire() runs one poll.
    ManualTickSource* StartAutoPrint() {
        auto ticks = std::make_unique<ManualTickSource>();
        ManualTickSource* source = ticks.get();
        frmMain& w = Window(std::move(ticks));
        w.SSTab1()->setCurrentIndex(1);
        w.cmdStart()->click();
        return source;
    }
    std::string Cell(int row, int column) {
        return window_->Results()->index(row, column).data().toString().toStdString();
    }
    void Select(const std::vector<int>& rows) {
        auto* selection = window_->lvwPrintQ()->selectionModel();
        selection->clearSelection();
        for (int r : rows)
            selection->select(window_->Results()->index(r, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    ChildProcess host_;
    std::unique_ptr<frmMain> window_;
};

// The progress dialog shown now, or null.
inline frmCarrow* ShownProgressDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<frmCarrow*>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace gui_test
