// The main window's rules without printing: closing during a poll, typing in the criteria boxes,
// the guarded yield, and the `lintor` program itself stopped by SIGTERM while its loop waits.
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/gui/ResultListModel.h"
#include "lintor/gui/frmConfig.h"
#include "lintor/gui/frmMain.h"
#include "tests/lintor_gui/GuiTestSupport.h"
#include "tests/tools/RunProgram.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>

using namespace gui_test;

namespace {

class MainTest : public GuiTest {
protected:
    frmMain& Window(std::unique_ptr<TickSource> ticks = nullptr) {
        window_ = std::make_unique<frmMain>(std::move(ticks));
        window_->show();
        EXPECT_TRUE(WaitUntil([&] { return !window_->lblFileName(0)->text().isEmpty(); }, 5000));
        return *window_;
    }
    void TearDown() override {
        window_.reset();
        GuiTest::TearDown();
    }
    std::unique_ptr<frmMain> window_;
};

TEST_F(MainTest, ClosingDuringAPollIsRefusedAndARequestIsKeptUntilItEnds) {
    Serve({}, {"--fault", "ListDocuments:slow=1500"});
    auto ticks = std::make_unique<ManualTickSource>();
    ManualTickSource* source = ticks.get();
    frmMain& w = Window(std::move(ticks));
    bool unloaded = false;
    w.on_unloaded = [&] { unloaded = true; };
    w.SSTab1()->setCurrentIndex(1);
    w.cmdStart()->click();
    bool refused = false;
    Later(500, [&] {
        EXPECT_TRUE(w.Polling());
        refused = !w.close() && w.isVisible();
        w.RequestClose(); // a stop request: kept until the poll has ended
    });
    ASSERT_TRUE(source->Fire());
    EXPECT_TRUE(refused);
    EXPECT_FALSE(w.Polling());
    ASSERT_TRUE(WaitUntil([&] { return unloaded; }, 10000));
    EXPECT_FALSE(w.isVisible());
    const std::string log = LogFileText();
    const size_t stopped = log.find(" - *** STOPPED\r\n");
    const size_t exit = log.find(" - *** EXIT\r\n\r\n\r\n");
    ASSERT_NE(stopped, std::string::npos) << log;
    ASSERT_NE(exit, std::string::npos) << log;
    EXPECT_LT(stopped, exit);
    // The search fields went to the settings file.
    EXPECT_NE(TestFiles::ReadAll(MainMod::Settings().IniFileName).find("ManualDocStatus=All"),
              std::string::npos);
}

// Every Find Print Job box goes into its own element of the search request, escaped, into its own
// key of Lintor.ini at exit, and back into the same box at the next start (Queued On always
// starts with today).
TEST_F(MainTest, EachCriterionGoesToItsElementItsKeyAndBackToItsBox) {
    Serve({});
    const std::string today = DateTime::Now().Format("DD MMM YYYY");
    const struct {
        int box;
        const char* typed;
        const char* element; // nullptr: the request has no element for it
        const char* sent;
        const char* key;
        const char* saved;
        const char* reloaded;
    } fields[] = {
        {0, "CO<&>0", nullptr, nullptr, "ManualCompany", "CO<&>0", "CO<&>0"},
        {1, "BD<&>1", "BusinessDomain", "BD&lt;&amp;&gt;1", "ManualBusDomain", "BD<&>1", "BD<&>1"},
        {2, "Ty<&>2", "DocumentType", "Ty&lt;&amp;&gt;2", "ManualDocType", "Ty<&>2", "Ty<&>2"},
        {3, "SR<&>3", "SupplierRef", "SR&lt;&amp;&gt;3", "ManualSupRef", "SR<&>3", "SR<&>3"},
        {4, "25 Aug 2005", "QueuedOn", "2005-08-25 00:00:00", "ManualQueuedOn", "25 Aug 2005",
         nullptr},
        {5, "QB<&>5", "UserId", "QB&lt;&amp;&gt;5", "ManualQueuedBy", "QB<&>5", "QB<&>5"},
        {6, "IR<&>6", "IntermediaryRef", "IR&lt;&amp;&gt;6", "ManualInterRef", "IR<&>6", "IR<&>6"},
        {7, "CI<&>7", "ClientId", "CI&lt;&amp;&gt;7", "ManualClientId", "CI<&>7", "CI<&>7"},
    };
    auto& s = MainMod::Settings();
    // What the next start needs besides the search fields.
    SamplePdf::WriteFile(s.IniFileName, "[Settings]\r\nHost=" + s.Host +
                                            "\r\nLoginId=office1\r\nLoginPwd=secret\r\n"
                                            "LoginUserId=clerk\r\nAcrobatExe=" +
                                            s.AcrobatExe + "\r\nPrinterName=" + s.PrinterName +
                                            "\r\nPollPeriod=5\r\n");
    {
        frmMain& w = Window();
        for (const auto& f : fields)
            w.Text1(f.box)->setText(f.typed);
        w.Combo1()->setCurrentText("Downloaded");
        w.cmdSearch()->click();
        ASSERT_FALSE(SharedError().IsError()) << SharedError().err_desc;
        const std::string request = sim_->Bodies().back();
        for (const auto& f : fields) {
            SCOPED_TRACE(f.typed);
            if (f.element == nullptr) {
                EXPECT_EQ(request.find("&lt;&amp;&gt;0"), std::string::npos) << request;
                continue;
            }
            const std::string element =
                std::string("<") + f.element + ">" + f.sent + "</" + f.element + ">";
            EXPECT_NE(request.find(element), std::string::npos) << request;
        }
        EXPECT_NE(request.find("<Status>D</Status>"), std::string::npos) << request;
        bool unloaded = false;
        w.on_unloaded = [&] { unloaded = true; };
        w.close();
        ASSERT_TRUE(WaitUntil([&] { return unloaded; }, 10000));
        window_.reset();
    }
    const std::string ini = TestFiles::ReadAll(s.IniFileName);
    for (const auto& f : fields)
        EXPECT_NE(ini.find(std::string(f.key) + "=" + f.saved + "\r\n"), std::string::npos)
            << f.key << "\n"
            << ini;
    EXPECT_NE(ini.find("ManualDocStatus=Downloaded\r\n"), std::string::npos) << ini;

    // The next start reads the file again.
    ASSERT_TRUE(MainMod::GetIniSettings({root_, root_, [] {}})) << SharedError().err_desc;
    ASSERT_TRUE(LogMod::NewLogFile());
    frmMain& again = Window();
    for (const auto& f : fields)
        EXPECT_EQ(again.Text1(f.box)->text().toStdString(), f.reloaded ? f.reloaded : today)
            << f.key;
    EXPECT_EQ(again.Combo1()->currentText(), "Downloaded");
}

// Changing the login in Options empties the result list and disables the row commands. A new
// login id makes the session no longer count, so the next search's login ends it first; a new
// password ends the session at once.
TEST_F(MainTest, ChangingTheLoginInOptionsLogsOutAndEmptiesTheList) {
    const std::string accounts = dir_.File("accounts.tsv");
    SamplePdf::WriteFile(accounts, "office1\tsecret\tclerk\noffice2\tsecret\tclerk\n");
    Serve(ReadyDocuments(2, "options"), {"--accounts", accounts});
    frmMain& w = Window();
    auto search = [&] {
        w.cmdClear()->click();
        w.cmdSearch()->click();
        ASSERT_EQ(w.Results()->rowCount(), 2) << SharedError().err_desc;
        ASSERT_TRUE(w.cmdPrint()->isEnabled());
    };
    auto change = [&](int field, const QString& text) {
        bool done = false;
        Later(200, [&] {
            auto* config = qobject_cast<frmConfig*>(QApplication::activeModalWidget());
            ASSERT_NE(config, nullptr);
            QApplication::setActiveWindow(config);
            ASSERT_TRUE(QTest::qWaitForWindowActive(config));
            config->Text1(field)->setText(text);
            config->cmdDone()->click();
            done = true;
        });
        w.findChild<QAction*>("mnuOptions")->trigger();
        ASSERT_TRUE(done);
        EXPECT_EQ(w.Results()->rowCount(), 0);
        for (QPushButton* b : {w.cmdPrint(), w.cmdPrintAll(), w.cmdMoreInfo(), w.cmdPreview()})
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_TRUE(w.cmdSearch()->isEnabled());
    };
    using Sent = std::vector<std::string>;
    search();
    change(9, "office2");
    EXPECT_EQ(MainMod::Settings().LoginId, "office2");
    EXPECT_EQ(Actions(), (Sent{"Login", "ListDocuments"})) << "nothing sent yet";
    search();
    // The old session's logout is sent but not waited for (a busy machine may cut it before it
    // reaches the TE); the search runs on a new login either way.
    Sent sent = Actions();
    if (sent.size() > 2 && sent[2] == "Logout")
        sent.erase(sent.begin() + 2);
    EXPECT_EQ(sent, (Sent{"Login", "ListDocuments", "Login", "ListDocuments"}));

    change(10, "new-secret");
    EXPECT_EQ(MainMod::Settings().LoginPwd, "new-secret");
    EXPECT_EQ(Actions().back(), "Logout");
}

// File > Find Print Job and File > Auto Print show their tab with the focus in its Company box,
// only while that tab is enabled; Help > Contents says there is no help.
TEST_F(MainTest, TheFileMenuMovesBetweenTheTabsAndHelpContentsAnswers) {
    frmMain& w = Window(std::make_unique<ManualTickSource>());
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto menu = [&](const char* name) { w.findChild<QAction*>(name)->trigger(); };
    menu("mnuAutoPrint");
    EXPECT_EQ(w.SSTab1()->currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), w.Text1(50));
    menu("mnuFindPrintJob");
    EXPECT_EQ(w.SSTab1()->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), w.Text1(0));

    // While the loop runs the Find Print Job tab is disabled: its menu item does nothing.
    menu("mnuAutoPrint");
    w.cmdStart()->click();
    menu("mnuFindPrintJob");
    EXPECT_EQ(w.SSTab1()->currentIndex(), 1);
    w.cmdStop()->click();

    menu("mnuContents");
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text, "There is not help available at this time.");
    EXPECT_EQ(boxes_.Last().caption, "Help");
    EXPECT_EQ(boxes_.Last().icon, MInfDisplay::Icon::Information);
}

// Esc is the Stop button: it stops a running loop and does nothing once the loop has stopped.
TEST_F(MainTest, EscapeStopsTheLoop) {
    frmMain& w = Window(std::make_unique<ManualTickSource>());
    w.SSTab1()->setCurrentIndex(1);
    w.cmdStart()->click();
    ASSERT_TRUE(w.cmdStop()->isEnabled());
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.cmdStop()->isEnabled());
    EXPECT_TRUE(w.cmdStart()->isEnabled());
    QTest::keyClick(&w, Qt::Key_Escape);
    const std::string log = LogFileText();
    const size_t first = log.find(" - *** STOPPED");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(" - *** STOPPED", first + 1), std::string::npos) << log;
    EXPECT_EQ(boxes_.Count(), 0u);
}

// Stop enables the controls before it yields: a second Stop that the yield runs (a quick double
// click) finds its button disabled, so there is no nested yield and one "*** STOPPED" line.
TEST_F(MainTest, ASecondStopDuringTheStopsYieldDoesNothing) {
    frmMain& w = Window(std::make_unique<ManualTickSource>());
    w.SSTab1()->setCurrentIndex(1);
    w.cmdStart()->click();
    ASSERT_TRUE(w.cmdStop()->isEnabled());
    QMetaObject::invokeMethod(w.cmdStop(), "click", Qt::QueuedConnection);
    w.cmdStop()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;
    EXPECT_TRUE(w.cmdStart()->isEnabled());
    EXPECT_FALSE(w.cmdStop()->isEnabled());
    EXPECT_TRUE(w.SSTab1()->isTabEnabled(0));
    const std::string log = LogFileText();
    const size_t first = log.find(" - *** STOPPED");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(" - *** STOPPED", first + 1), std::string::npos) << log;
}

// The main window carries the program's icon, and the About box opened from the Help menu shows
// it in its picture box.
TEST_F(MainTest, TheWindowAndTheAboutBoxShowTheProgramsIcon) {
    frmMain& w = Window();
    EXPECT_FALSE(w.windowIcon().isNull());
    QAction* about = w.findChild<QAction*>("mnuAbout");
    ASSERT_NE(about, nullptr);
    bool shown = false;
    Later(200, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        const auto* picture = box->findChild<QLabel*>("picIcon");
        ASSERT_NE(picture, nullptr);
        const QImage image = picture->pixmap().toImage();
        shown =
            !image.isNull() && image.pixelColor(image.width() / 2, image.height() / 2).alpha() > 0;
        box->close();
    });
    about->trigger();
    EXPECT_TRUE(shown);
}

// The exit saves the search fields. When that fails, a user's close shows the error; an exit asked
// for by a stop signal logs it instead, since nobody may be there to answer a box.
TEST_F(MainTest, AFailedSaveAtTheExitIsShownToAUserAndLoggedOnAStopSignal) {
    const std::string folder = dir_.File("ini-is-a-folder");
    std::filesystem::create_directory(folder);
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "stop signal" : "user");
        frmMain& w = Window();
        MainMod::Settings().IniFileName = folder;
        boxes_.Clear();
        bool unloaded = false;
        w.on_unloaded = [&] { unloaded = true; };
        const std::string log_file = MainMod::Settings().LogFileName;
        if (by_signal)
            w.RequestClose();
        else
            w.close();
        ASSERT_TRUE(WaitUntil([&] { return unloaded; }, 10000));
        EXPECT_FALSE(SharedError().IsError());
        const std::string log = TestFiles::ReadAll(log_file);
        const size_t error = log.rfind(" - Error: ");
        const size_t exit = log.rfind(" - *** EXIT");
        ASSERT_NE(exit, std::string::npos) << log;
        if (by_signal) {
            EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;
            ASSERT_NE(error, std::string::npos) << log;
            EXPECT_LT(error, exit);
        } else {
            ASSERT_EQ(boxes_.Count(), 1u);
            EXPECT_EQ(boxes_.Last().icon, MInfDisplay::Icon::Error);
            EXPECT_EQ(error, std::string::npos) << log;
        }
        ASSERT_TRUE(MainMod::StartLogFile()) << "the next round's log";
    }
}

// A yield started by an event handled inside another yield is refused with its box and returns at
// once; the outer yield then clears its guard, so the next yield runs events again.
TEST_F(MainTest, AYieldInsideAYieldIsRefusedWithABox) {
    int inner_returned = 0;
    QTimer::singleShot(0, [&] {
        MainMod::ProcessEvents();
        ++inner_returned;
    });
    MainMod::ProcessEvents();
    EXPECT_EQ(inner_returned, 1);
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text, "Doevents re-entry");
    EXPECT_EQ(boxes_.Last().icon, MInfDisplay::Icon::None);
    EXPECT_EQ(boxes_.Last().buttons, MInfDisplay::Buttons::Ok);

    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    MainMod::ProcessEvents();
    EXPECT_TRUE(ran);
    EXPECT_EQ(boxes_.Count(), 1u);
}

TEST_F(MainTest, TypingUpperCasesTheListedBoxesAndQueuedOnIsTestedAsADate) {
    frmMain& w = Window();
    struct Case {
        int index;
        const char* typed;
        const char* shown;
    };
    for (const Case& c : {Case{0, "abc", "ABC"}, Case{1, "dom", "DOM"}, Case{3, "p/1", "P/1"},
                          Case{5, "joe", "JOE"}, Case{6, "ref", "REF"}, Case{7, "abc", "abc"},
                          Case{2, "cover", "cover"}}) {
        QLineEdit* box = w.Text1(c.index);
        box->clear();
        box->setFocus();
        QTest::keyClicks(box, c.typed);
        EXPECT_EQ(box->text().toStdString(), c.shown) << "Text1(" << c.index << ")";
    }
    w.SSTab1()->setCurrentIndex(1);
    for (int index : {50, 51, 52}) {
        w.Text1(index)->clear();
        QTest::keyClicks(w.Text1(index), "x");
        EXPECT_EQ(w.Text1(index)->text(), "X");
    }
    w.SSTab1()->setCurrentIndex(0);
    QLineEdit* date = w.Text1(4);
    date->setText("25/08/2005");
    date->setFocus();
    w.Text1(5)->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(date->text(), "25 Aug 2005");
    date->setText("someday");
    date->setFocus();
    w.Text1(5)->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text, "Cannot recognise someday as a date.");
    EXPECT_EQ(boxes_.Last().icon, MInfDisplay::Icon::Information);
    // Without a TE URL, Enter in a box refuses the search with its message.
    MainMod::Settings().Host.clear();
    w.Text1(0)->setFocus();
    QTest::keyClick(w.Text1(0), Qt::Key_Return);
    EXPECT_EQ(boxes_.Last().text,
              "TE URL not set correctly.  Go to Tools, then Options to set login details.");
    EXPECT_EQ(w.Results()->rowCount(), 0);
    EXPECT_FALSE(w.cmdPrint()->isEnabled());
}

TEST_F(MainTest, TheProgramStopsCleanlyOnSigtermWhileTheLoopWaits) {
    Serve({});
    const auto& s = MainMod::Settings();
    const std::string root = dir_.File("program");
    std::filesystem::create_directories(root);
    for (const char* program : {"carrow", "pagrin"})
        std::filesystem::create_symlink(doc_test::kBinDir + program, root + "/" + program);
    SamplePdf::WriteFile(root + "/Lintor.ini",
                         "[Settings]\r\nLoginId=office1\r\nLoginPwd=secret\r\n"
                         "LoginUserId=clerk\r\nHost=" +
                             s.Host +
                             "\r\nAutoStart=True\r\nPollPeriod=5\r\n"
                             "AcrobatExe=" +
                             doc_test::kBinDir + "pdfhost\r\n");
    ChildProcess lintor = SpawnProcess({doc_test::kBinDir + "lintor", root},
                                       SpawnOptions{.error_file = dir_.File("lintor.err")});
    const std::string log = root + "/logs/LINTR-" + DateTime::Now().ToDayStamp() + ".log";
    const bool started = WaitUntil(
        [&] { return TestFiles::ReadAll(log).find("*** STARTED") != std::string::npos; }, 20000);
    if (!started) {
        lintor.Terminate(500);
        FAIL() << "no start: " << TestFiles::ReadAll(dir_.File("lintor.err"));
    }
    ::kill(lintor.Pid(), SIGTERM);
    ASSERT_TRUE(lintor.Wait(20000)) << TestFiles::ReadAll(dir_.File("lintor.err"));
    EXPECT_TRUE(WIFEXITED(lintor.ExitStatus()));
    EXPECT_EQ(WEXITSTATUS(lintor.ExitStatus()), 0);
    const std::string text = TestFiles::ReadAll(log);
    const size_t stopped = text.find(" - *** STOPPED\r\n");
    const size_t exit = text.find(" - *** EXIT\r\n\r\n\r\n");
    ASSERT_NE(stopped, std::string::npos) << text;
    ASSERT_NE(exit, std::string::npos) << text;
    EXPECT_LT(stopped, exit);
    EXPECT_EQ(text.substr(exit).find(" - ", 5), std::string::npos) << "nothing after the exit";
}

// Every column of the result list is as wide as its header and its dates (every month's name
// included) without measuring the rows.
TEST_F(MainTest, ResultColumnsShowTheirHeadersAndDatesWhole) {
    auto docs = ReadyDocuments(2, "columns");
    docs[0].fields.push_back({"DownloadedOn", "2005-09-28 23:59:59"});
    Serve(docs);
    frmMain& w = Window();
    w.cmdClear()->click();
    w.cmdSearch()->click();
    ASSERT_EQ(w.Results()->rowCount(), 2) << SharedError().err_desc;
    QTreeView* list = w.lvwPrintQ();
    const QAbstractItemView* view = list; // the tree view's own measure, public here
    for (int column = 0; column < ResultListModel::kColumns; ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(list->columnWidth(column), list->header()->sectionSizeHint(column));
        EXPECT_GE(list->columnWidth(column), view->sizeHintForColumn(column));
    }
    // Widths set once: a search does not change them.
    const int date_width = list->columnWidth(0);
    w.cmdSearch()->click();
    EXPECT_EQ(list->columnWidth(0), date_width);
}

// A deep root folder's log path does not widen the window: the label shortens what it shows.
TEST_F(MainTest, ALongLogFilePathDoesNotWidenTheWindow) {
    const std::string path =
        "/" + std::string(40, 'd') + "/" + std::string(160, 'e') + "/logs/LINTR-20050825.log";
    MainMod::Settings().LogFileName = path;
    frmMain& w = Window();
    EXPECT_EQ(w.lblFileName(0)->text().toStdString(), path);
    w.SSTab1()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_LE(w.minimumSizeHint().width(), frmMain::kMinWidth + 40);
    EXPECT_LE(w.width(), frmMain::kStartWidth + 40);
    EXPECT_GE(w.lblFileName(0)->width(), w.lblFileName(0)->minimumSizeHint().width());
}

// Runs lintor with the arguments in the folder, standard output into out.txt there; the
// variables named in `unset` are taken from its environment first.
TestFiles::ProgramRun RunLintorIn(const std::string& program, const std::filesystem::path& folder,
                                  const std::vector<std::string>& arguments,
                                  const std::string& err_file,
                                  const std::vector<std::string>& unset = {}) {
    std::vector<std::string> argv = {
        "/bin/sh",       "-c", "cd \"$1\" && shift && exec \"$@\" > out.txt", "sh",
        folder.string(), "env"};
    for (const std::string& name : unset)
        argv.insert(argv.end(), {"-u", name});
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return TestFiles::RunProgram(argv, err_file, 20000);
}

// --help and --version answer on standard output without a display and write nothing, neither
// in the working folder nor in the program's folder (the default root).
TEST_F(MainTest, HelpAndVersionNeedNoDisplayAndWriteNothing) {
    const std::filesystem::path folder = dir_.File("installed");
    const std::filesystem::path cwd = dir_.File("cwd");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(cwd);
    // The program in a folder of its own, which it would take as its root.
    const std::string program = (folder / "lintor").string();
    std::error_code ec;
    std::filesystem::create_hard_link(doc_test::kBinDir + "lintor", program, ec);
    if (ec)
        std::filesystem::copy_file(doc_test::kBinDir + "lintor", program);
    const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

    auto help = RunLintorIn(program, cwd, {"--help"}, dir_.File("err"), no_display);
    ASSERT_TRUE(help.ended);
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_EQ(help.err, "");
    const std::string usage = TestFiles::ReadAll(cwd / "out.txt");
    EXPECT_EQ(usage.rfind("Usage: lintor [ROOT_FOLDER]\n", 0), 0u) << usage;
    for (const char* word : {"Lintor.ini", "logs/", "temp/", "carrow", "pagrin", "LINTOR_REGISTRY",
                             "CUPS_SERVER", "PRINTER", "QT_QPA_PLATFORM", "https_proxy"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;

    auto version = RunLintorIn(program, cwd, {"--version"}, dir_.File("err"), no_display);
    ASSERT_TRUE(version.ended);
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(TestFiles::ReadAll(cwd / "out.txt"), "lintor " + MainMod::ProgramVersion() + "\n");

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cwd))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out.txt"});
    names.clear();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"lintor"}) << "no temp or logs folder made";
}

// A root folder named like an option is reached as ./NAME: the program starts in it (relative
// to the working folder), keeps its log there, and stops on SIGTERM. The option itself stays the
// option even while such a folder is there.
TEST_F(MainTest, ARootFolderNamedLikeAnOptionIsReachedAsDotSlashName) {
    const std::filesystem::path cwd = dir_.File("cwd");
    const std::filesystem::path root = cwd / "--help";
    std::filesystem::create_directories(root);
    for (const char* program : {"carrow", "pagrin"})
        std::filesystem::create_symlink(doc_test::kBinDir + program, root / program);
    // A TE URL nobody answers: the loop stops long before its first poll.
    SamplePdf::WriteFile((root / "Lintor.ini").string(),
                         "[Settings]\r\nLoginId=office1\r\nLoginPwd=secret\r\n"
                         "LoginUserId=clerk\r\nHost=http://127.0.0.1:9/te/servlet/VNServlet\r\n"
                         "AutoStart=True\r\nPollPeriod=5\r\nAcrobatExe=" +
                             doc_test::kBinDir + "pdfhost\r\n");
    auto help = RunLintorIn(doc_test::kBinDir + "lintor", cwd, {"--help"}, dir_.File("err"));
    ASSERT_TRUE(help.ended);
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_EQ(TestFiles::ReadAll(cwd / "out.txt").rfind("Usage: lintor [ROOT_FOLDER]\n", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(root / "logs"));
    ChildProcess lintor =
        SpawnProcess({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" ./--help > out.txt", "sh",
                      cwd.string(), doc_test::kBinDir + "lintor"},
                     SpawnOptions{.error_file = dir_.File("lintor.err")});
    const std::filesystem::path log =
        root / "logs" / ("LINTR-" + DateTime::Now().ToDayStamp() + ".log");
    // The loop has started: the window is up and the stop request is heard.
    const bool started = WaitUntil(
        [&] { return TestFiles::ReadAll(log).find("*** STARTED") != std::string::npos; }, 20000);
    ::kill(lintor.Pid(), SIGTERM);
    const bool ended = lintor.Wait(20000);
    if (!ended)
        lintor.Terminate(500);
    ASSERT_TRUE(started) << TestFiles::ReadAll(dir_.File("lintor.err"));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(lintor.ExitStatus()));
    EXPECT_EQ(WEXITSTATUS(lintor.ExitStatus()), 0);
    EXPECT_EQ(TestFiles::ReadAll(cwd / "out.txt"), "") << "no usage text";
    EXPECT_NE(TestFiles::ReadAll(log).find(" - *** EXIT\r\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(root / "temp"));
}

} // namespace
