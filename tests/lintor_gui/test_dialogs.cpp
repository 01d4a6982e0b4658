// Window tests of the small dialogs and the Qt display: the message boxes, the splash window, the
// About box, the Print Job dialog over a real search, the log viewer and the log sender.
#include "common/Error.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/MainMod.h"
#include "lintor/gui/DesktopOpen.h"
#include "lintor/gui/QtDisplay.h"
#include "lintor/gui/frmAbout.h"
#include "lintor/gui/frmJobInfo.h"
#include "lintor/gui/frmLogSend.h"
#include "lintor/gui/frmLogView.h"
#include "lintor/gui/frmSplash.h"
#include "tests/lintor_gui/GuiTestSupport.h"
#include "tests/tools/FtpServer.h"
#include "tests/tools/TestFiles.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using gui_test::GuiTest;
using MInfDisplay::Box;
using MInfDisplay::Buttons;
using MInfDisplay::Icon;

namespace {

// Sets the program title for the scope and clears it on destruction, so that a box with an empty
// caption shows the program title and the setting does not carry over into later tests.
struct TitleGuard {
    TitleGuard() { SetAppTitle(MainMod::kAppTitle); }
    ~TitleGuard() { SetAppTitle(""); }
};

// ---------------------------------------------------------------------------------------------
// The Qt display

TEST(QtDisplayBox, IconsButtonsCaptionAndText) {
    // The application object must exist before QtDisplay::MakeBox builds a QMessageBox.
    gui_test::EnsureApp();
    TitleGuard title;
    // One case per Box: each Box is {text, caption, icon, buttons}, and the rest is what the
    // QMessageBox built from it must show. An empty caption falls back to the title the TitleGuard
    // set.
    struct Case {
        Box box;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton default_button;
        QMessageBox::StandardButton escape_button;
        QString caption;
    } cases[] = {
        {{"a\r\n\r\nRef: 1 src", "", Icon::Error, Buttons::Ok},
         QMessageBox::Critical,
         QMessageBox::Ok,
         QMessageBox::Ok,
         QMessageBox::Ok,
         QString::fromUtf8(MainMod::kAppTitle)},
        {{"q", "Cancellation request", Icon::Question, Buttons::YesNo},
         QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes,
         QMessageBox::No,
         "Cancellation request"},
        {{"w", "", Icon::Warning, Buttons::YesNoCancel},
         QMessageBox::Warning,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         QMessageBox::Yes,
         QMessageBox::Cancel,
         QString::fromUtf8(MainMod::kAppTitle)},
        {{"i", "Help", Icon::Information, Buttons::RetryCancel},
         QMessageBox::Information,
         QMessageBox::Retry | QMessageBox::Cancel,
         QMessageBox::Retry,
         QMessageBox::Cancel,
         "Help"},
        {{"n", "", Icon::None, Buttons::Ok},
         QMessageBox::NoIcon,
         QMessageBox::Ok,
         QMessageBox::Ok,
         QMessageBox::Ok,
         QString::fromUtf8(MainMod::kAppTitle)},
    };
    // Checks default and escape buttons through standardButton(). The YesNo case gives default Yes
    // and escape No; YesNoCancel and RetryCancel escape to Cancel; a lone Ok is both default and
    // escape.
    for (const auto& c : cases) {
        auto box = QtDisplay::MakeBox(c.box);
        EXPECT_EQ(box->icon(), c.icon) << c.box.text;
        EXPECT_EQ(box->standardButtons(), c.buttons) << c.box.text;
        EXPECT_EQ(box->standardButton(box->defaultButton()), c.default_button) << c.box.text;
        EXPECT_EQ(box->standardButton(box->escapeButton()), c.escape_button) << c.box.text;
        EXPECT_EQ(box->windowTitle(), c.caption);
    }
    // The box text turns each "\r\n" into "\n", so "a\r\n\r\nRef: 1 src" shows as "a\n\nRef: 1
    // src".
    EXPECT_EQ(QtDisplay::MakeBox(cases[0].box)->text(), "a\n\nRef: 1 src");
}

TEST(QtDisplayBox, AnswersFromTheButtonPressedOrFromTheQueue) {
    gui_test::EnsureApp();
    QtDisplay display;
    // The ScopedDisplay routes MInfDisplay calls such as ConfirmCancel to this display for the
    // scope of the test.
    MInfDisplay::ScopedDisplay installed(display);
    // Queued answers: nothing is shown.
    display.SetNextAnswer(MInfDisplay::AnswerYes);
    EXPECT_TRUE(MInfDisplay::ConfirmCancel());
    EXPECT_EQ(display.Last().caption, "Cancellation request");

    // The real box: No pressed, then Esc on a Yes/No/Cancel box, then Retry.
    auto press = [](QMessageBox::StandardButton which) {
        // The press is scheduled 50 ms ahead, so it runs inside the modal loop that display.Show
        // starts; by then activeModalWidget() is the box. The ASSERT there only leaves the lambda.
        gui_test::Later(50, [which] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // NoButton means "press Escape" rather than a button; on a Yes/No/Cancel box Escape
            // answers Cancel, as checked at 423.
            if (which == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(which)->click();
        });
    };
    press(QMessageBox::No);
    EXPECT_EQ(display.Show({"q", "", Icon::Question, Buttons::YesNo}), MInfDisplay::AnswerNo);
    press(QMessageBox::NoButton);
    EXPECT_EQ(display.Show({"s", "", Icon::Question, Buttons::YesNoCancel}),
              MInfDisplay::AnswerCancel);
    press(QMessageBox::Retry);
    EXPECT_EQ(display.Show({"r", "", Icon::Error, Buttons::RetryCancel}), MInfDisplay::AnswerRetry);
    press(QMessageBox::Ok);
    EXPECT_EQ(display.Show({"o", "", Icon::Information, Buttons::Ok}), MInfDisplay::AnswerOk);
}

// ---------------------------------------------------------------------------------------------
// Splash and About

TEST(SplashWindow, TitleMessageLineAndNoCloseBox) {
    gui_test::EnsureApp();
    TitleGuard title;
    frmSplash splash;
    EXPECT_EQ(splash.windowTitle(), QString::fromUtf8(MainMod::kAppTitle));
    EXPECT_EQ(splash.Message(), "Please wait while loading ...");
    splash.show();
    splash.ShowMsg("Creating new log file...");
    EXPECT_EQ(splash.Message(), "Creating new log file...");
    // The splash has no close box, and equal minimum and maximum sizes keep it from being resized.
    EXPECT_FALSE(splash.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(splash.minimumSize(), splash.maximumSize()) << "fixed border";
}

TEST(AboutBox, CaptionVersionAndSystemInfoWithoutATool) {
    gui_test::EnsureApp();
    TitleGuard title;
    // The RecordingDisplay catches the box that System Info shows, so no real box blocks the test.
    MInfDisplay::RecordingDisplay boxes;
    MInfDisplay::ScopedDisplay installed(boxes);
    frmAbout about;
    EXPECT_EQ(about.windowTitle(), QString("About ") + QString::fromUtf8(MainMod::kAppTitle));
    EXPECT_EQ(about.findChild<QLabel*>("lblVersion")->text(),
              QString::fromStdString("Version " + MainMod::ProgramVersion()));
    EXPECT_EQ(about.findChild<QLabel*>("lblTitle")->text(), QString::fromUtf8(MainMod::kAppTitle));
    EXPECT_TRUE(about.findChild<QPushButton*>("cmdOK")->isDefault());
    auto* sysinfo = about.findChild<QPushButton*>("cmdSysInfo");
    EXPECT_EQ(sysinfo->text(), "&System Info...");
    // No tool on the path: a plain message instead.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH is saved (empty when unset) and pointed at an empty temporary folder, so no system
    // information tool can be found when the button is clicked.
    TestFiles::TempDir empty;
    ::setenv("PATH", empty.Path().c_str(), 1);
    // PATH is restored right after the click and before any ASSERT, so a failing check cannot
    // leave the process with the empty PATH.
    sysinfo->click();
    ::setenv("PATH", path.c_str(), 1);
    // Exactly one box: the plain message shown in place of the tool.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "No system information tool is installed.");
}

// ---------------------------------------------------------------------------------------------
// Print Job, over a real search of te-sim

class JobInfoTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Three ready documents are served. Only the second gets the intermediary reference,
        // currency, amount and content type that lblData 5, 11 and 13 show later.
        auto docs = gui_test::ReadyDocuments(3, "jobinfo");
        docs[1].fields.push_back({"TransCurrency", "AUD"});
        docs[1].fields.push_back({"TransAmt", "1234.5"});
        docs[1].fields.push_back({"IntermediaryRef", "OUR/2"});
        docs[1].fields.push_back({"ContentType", "application/pdf"});
        Serve(docs);
        CDocument& doc = CDocument::Instance();
        // Login and search run against the served documents, so the dialog reads real rows from
        // CDocument's DocumentArray.
        ASSERT_TRUE(doc_test::Login(doc));
        ASSERT_TRUE(doc_test::Search(doc));
        ASSERT_EQ(doc.DocumentArray().RowCount(), 3u);
        // The list shows the rows in reverse; each row's tag is its row in the document list.
        for (int row : {2, 1, 0}) {
            auto* item = new QStandardItem(QString("R%1").arg(row + 1));
            item->setData(row, frmJobInfo::TagRole);
            model_.appendRow(item);
        }
        // The view is made here, after GuiTest::SetUp, because a widget needs the application
        // object.
        view_ = std::make_unique<QTreeView>();
        view_->setModel(&model_);
        view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    }
    // ClearAndSelect with Rows leaves exactly one whole row selected, as a click in the list
    // would.
    void Select(int position) {
        view_->selectionModel()->select(model_.index(position, 0),
                                        QItemSelectionModel::ClearAndSelect |
                                            QItemSelectionModel::Rows);
    }
    int Selected() const {
        const auto rows = view_->selectionModel()->selectedRows();
        // Gives -1 unless exactly one row is selected, so a lost or doubled selection fails the
        // position checks.
        return rows.size() == 1 ? rows.first().row() : -1;
    }
    QStandardItemModel model_;
    std::unique_ptr<QTreeView> view_; // made once the application object exists
};

TEST_F(JobInfoTest, ShowsTheSelectedRowAndStepsThroughTheList) {
    // Position 1 holds tag 1, the second document: the one given the extra fields.
    Select(1); // tag 1: the second document
    frmJobInfo info(view_.get(), CDocument::Instance());
    EXPECT_EQ(info.windowTitle(), "Print Job");
    EXPECT_EQ(info.lblData(0)->text(), "02 Aug 2005 14:03:09");
    EXPECT_EQ(info.lblData(1)->text(), "CLERK");
    EXPECT_EQ(info.lblData(2)->text(), "Ready");
    EXPECT_EQ(info.lblData(3)->text(), "POL/2");
    EXPECT_EQ(info.lblData(4)->text(), "POL/2");
    EXPECT_EQ(info.lblData(5)->text(), "OUR/2");
    EXPECT_EQ(info.lblData(6)->text(), "PROD2");
    EXPECT_EQ(info.lblData(9)->text(), "C2");
    EXPECT_EQ(info.lblData(10)->text(), "Cover Note 2");
    // The amount "1234.5" with currency "AUD" is shown as "AUD$1,234.50", with thousands separator
    // and two decimals.
    EXPECT_EQ(info.lblData(11)->text(), "AUD$1,234.50");
    EXPECT_EQ(info.lblData(12)->text(), "R2");
    EXPECT_EQ(info.lblData(13)->text(), "application/pdf");

    // Previous moves up the list, not down the document rows: position 0 holds tag 2, so the third
    // document (R3) is shown.
    info.Previous(); // position 1: tag 2
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(info.lblData(12)->text(), "R3");
    // The third document has no currency field, so the amount label is left empty rather than
    // showing a bare number.
    EXPECT_EQ(info.lblData(11)->text(), "") << "no currency, no amount";
    info.Previous(); // already first: nothing changes
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(info.lblData(12)->text(), "R3");

    auto* next = info.findChild<QPushButton*>("cmdNext");
    EXPECT_EQ(next->text(), "&Next >");
    // Two Next clicks go from position 0 to position 2, which holds tag 0: the first document, R1.
    next->click();
    next->click(); // last row: tag 0
    EXPECT_EQ(info.lblData(12)->text(), "R1");
    next->click();
    EXPECT_EQ(Selected(), 2) << "stays on the last row";
    EXPECT_EQ(info.lblData(12)->text(), "R1");

    auto* done = info.findChild<QPushButton*>("cmdDone");
    EXPECT_TRUE(done->isDefault());
    EXPECT_EQ(info.findChild<QPushButton*>("cmdPrevious")->text(), "< &Previous");
    info.show();
    // Escape hides the dialog, and the list's selection stays on the row shown last.
    QTest::keyClick(&info, Qt::Key_Escape);
    EXPECT_FALSE(info.isVisible());
    EXPECT_EQ(Selected(), 2) << "the list keeps the row shown last";
    // The dialog is at least as large as its fixed layout of 431 by 339.
    EXPECT_GE(info.width(), 431);
    EXPECT_GE(info.height(), 339);
}

// ---------------------------------------------------------------------------------------------
// Log sender

class LogSendTest : public ::testing::Test {
protected:
    void SetUp() override { gui_test::EnsureApp(); }
    MInfDisplay::RecordingDisplay boxes_;
    // Declared after boxes_ so it is built after the display it installs, and is destroyed before
    // it.
    MInfDisplay::ScopedDisplay installed_{boxes_};
};

TEST_F(LogSendTest, DefaultsAndControls) {
    frmLogSend send;
    EXPECT_EQ(send.windowTitle(), "Send Log File");
    // Text1 indexes the fields in tab order: 0 address, 1 user, 2 password, 3 remote directory, 4
    // time-out in seconds.
    EXPECT_EQ(send.Text1(0)->text(), frmLogSend::DefaultAddress());
    EXPECT_EQ(send.Text1(1)->text(), "anonymous");
    EXPECT_EQ(send.Text1(2)->text(), "");
    EXPECT_EQ(send.Text1(2)->echoMode(), QLineEdit::Password) << "the password is masked";
    EXPECT_EQ(send.Text1(3)->text(), "");
    EXPECT_EQ(send.Text1(4)->text(), "10");
    EXPECT_EQ(send.cboConnect()->currentText(), "Passive");
    EXPECT_EQ(send.cboConnect()->count(), 2);
    EXPECT_EQ(send.cboConnect()->itemText(1), "Active");
    EXPECT_FALSE(send.cboConnect()->isEditable());
    EXPECT_EQ(send.SSTab1()->tabText(0), "Destination");
    EXPECT_EQ(send.SSTab1()->tabText(1), "Advanced");
    // The progress bar only appears while a file is being sent.
    EXPECT_FALSE(send.findChild<QProgressBar*>("barProgress")->isVisible());
    EXPECT_EQ(send.cmdSend()->text(), "&Send");
}

TEST_F(LogSendTest, TimeOutTakesAtMostThreeDigits) {
    frmLogSend send;
    send.show();
    send.SSTab1()->setCurrentIndex(1);
    QLineEdit* timeOut = send.Text1(4);
    timeOut->clear();
    // Typed key by key, each non-digit is dropped and the digits 4 and 5 are refused once three
    // are in, which leaves "123".
    QTest::keyClicks(timeOut, "a1b2-3.45");
    EXPECT_EQ(timeOut->text(), "123");
    timeOut->clear();
    // insert() puts "4x" in as one piece; since the piece holds a non-digit, the whole of it is
    // refused and the field stays empty.
    timeOut->insert("4x"); // as a paste: refused whole
    EXPECT_EQ(timeOut->text(), "");
}

TEST_F(LogSendTest, EnterMovesOnAndSendAsksThenTrimsTheDirectoryAndNeedsAnAddress) {
    frmLogSend send;
    send.file_to_send = "/srv/app/logs/LINTR-20050825.log";
    send.show();
    QApplication::setActiveWindow(&send);
    send.Text1(0)->setFocus();
    // Enter in the address field moves focus to the user field instead of accepting the dialog.
    QTest::keyClick(send.Text1(0), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), send.Text1(1));
    EXPECT_TRUE(send.isVisible());

    send.Text1(3)->setText("incoming/");
    boxes_.SetNextAnswer(MInfDisplay::AnswerNo);
    // The first box asks whether to send the file now; the queued No ends the click before any
    // field is touched.
    send.cmdSend()->click();
    EXPECT_EQ(boxes_.Last().text, "Send /srv/app/logs/LINTR-20050825.log now?");
    EXPECT_EQ(boxes_.Last().icon, Icon::Question);
    EXPECT_EQ(send.Text1(3)->text(), "incoming/") << "No stops before anything";

    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    send.cmdSend()->click();
    // With Yes, the trailing slash is trimmed from the directory first. Only then is the missing
    // address found, so the count is 3: two send questions and this warning.
    EXPECT_EQ(send.Text1(3)->text(), "incoming");
    ASSERT_EQ(boxes_.Count(), 3u);
    EXPECT_EQ(boxes_.Last().text, "Type the address of the server to send to.");
    EXPECT_EQ(boxes_.Last().icon, Icon::Warning);
    EXPECT_TRUE(send.isVisible()) << "nothing is sent and the dialog stays";
    EXPECT_TRUE(send.cmdSend()->isEnabled());
    EXPECT_TRUE(send.SSTab1()->isEnabled());

    QTest::keyClick(&send, Qt::Key_Escape);
    EXPECT_FALSE(send.isVisible());
}

// A plain FTP address asks about the password in the clear first; Yes sends the file to a real
// FTP server with the progress shown, and the result box says where it went or why not.
TEST_F(LogSendTest, PlainFtpAsksAboutTheClearPasswordThenSendsAndSaysWhere) {
    TestFiles::FtpServer ftp;
    ASSERT_TRUE(ftp.Started()) << ftp.Errors();
    TestFiles::TempDir dir;
    const std::string log = dir.File("LINTR-20050825.log");
    std::string bytes;
    // Builds a log of at least 2 MiB from lines ending in "\r\n"; at the end the server's copy
    // must match it byte for byte.
    for (int i = 0; bytes.size() < 2 * 1024 * 1024; ++i)
        bytes += "25/08/05 10:00:" + std::to_string(i) + " - Polling the queue\r\n";
    TestFiles::WriteBytes(log, bytes);
    frmLogSend send;
    send.file_to_send = log;
    send.show();
    const std::string address = "127.0.0.1:" + std::to_string(ftp.Port());
    send.Text1(0)->setText(QString::fromStdString(address));
    send.Text1(1)->setText(TestFiles::FtpServer::kUser);
    send.Text1(2)->setText("Wrong-Pa55word");
    send.Text1(3)->setText("support/logs/");

    // No to the question: nothing is sent.
    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    // Answers are consumed in order: Yes answers "Send ... now?" and No answers the plain FTP
    // warning, so two boxes are recorded and the warning is Boxes()[1].
    boxes_.SetNextAnswer(MInfDisplay::AnswerNo);
    send.cmdSend()->click();
    ASSERT_EQ(boxes_.Count(), 2u);
    const Box question = boxes_.Boxes()[1];
    EXPECT_EQ(question.text,
              address + " is plain FTP: the password is sent unencrypted, and so is the log "
                        "file; anyone on the way can read them. Use ftps:// or sftp:// where the "
                        "server offers it.\n\nSend anyway?");
    EXPECT_EQ(question.icon, Icon::Warning);
    EXPECT_EQ(question.buttons, Buttons::YesNo);
    EXPECT_TRUE(send.cmdSend()->isEnabled());

    // A wrong password: the dialog stays, the box says why and shows no password.
    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    // Both questions answered Yes. The login failure then adds an error box, giving 2 + 3 = 5
    // boxes.
    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    send.cmdSend()->click();
    // Sending runs off the click handler: right after it the Send button and the tabs are
    // disabled, and WaitUntil polls for the result box.
    EXPECT_FALSE(send.cmdSend()->isEnabled()) << "busy while it sends";
    EXPECT_FALSE(send.SSTab1()->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return boxes_.Count() == 5; }));
    EXPECT_EQ(boxes_.Last().icon, Icon::Error);
    EXPECT_NE(boxes_.Last().text.find("refused the login"), std::string::npos)
        << boxes_.Last().text;
    // The error box must not echo the password that was typed.
    EXPECT_EQ(boxes_.Last().text.find("Wrong-Pa55word"), std::string::npos);
    EXPECT_TRUE(send.isVisible());
    EXPECT_TRUE(send.cmdSend()->isEnabled());
    EXPECT_FALSE(send.findChild<QProgressBar*>("barProgress")->isVisible());

    // The right one: sent, said where, and the dialog closes.
    send.Text1(2)->setText(TestFiles::FtpServer::kPassword);
    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    // Another confirmation, warning and result box: 5 + 3 = 8. The directory "support/logs/" and
    // the file's own name make the remote path.
    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    send.cmdSend()->click();
    EXPECT_TRUE(send.findChild<QProgressBar*>("barProgress")->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return boxes_.Count() == 8; }));
    EXPECT_EQ(boxes_.Last().text,
              "The log file was sent to ftp://" + address + " as support/logs/LINTR-20050825.log.");
    EXPECT_EQ(boxes_.Last().icon, Icon::Information);
    EXPECT_FALSE(send.isVisible());
    // A successful send closes the dialog with Accepted.
    EXPECT_EQ(send.result(), QDialog::Accepted);
    EXPECT_TRUE(TestFiles::ReadAll(ftp.Root() + "/support/logs/LINTR-20050825.log") == bytes);
}

// Cancel while a sending waits on a server that never answers: it asks, and Yes stops the
// sending at once; the dialog stays, ready again.
TEST_F(LogSendTest, CancelAsksThenStopsTheSending) {
    // A listening socket that never accepts or writes anything stands in for a server that never
    // answers: the client's connect can finish in the listen backlog, but no reply ever comes.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname then
    // reads back for the URL.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    TestFiles::TempDir dir;
    frmLogSend send;
    send.file_to_send = dir.File("LINTR-20050825.log");
    TestFiles::WriteBytes(send.file_to_send, "x");
    send.show();
    send.Text1(0)->setText(QStringLiteral("ftps://127.0.0.1:%1").arg(ntohs(addr.sin_port)));
    send.Text1(4)->setText("0"); // no time-out: only Cancel ends it
    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    send.cmdSend()->click();
    // The ftps scheme skips the clear-text warning, so only the send confirmation was shown.
    ASSERT_EQ(boxes_.Count(), 1u) << "no clear-text question for ftps";
    ASSERT_FALSE(send.cmdSend()->isEnabled());

    boxes_.SetNextAnswer(MInfDisplay::AnswerNo);
    // Escape while sending asks "Stop sending file?"; the queued No keeps the sending going.
    QTest::keyClick(&send, Qt::Key_Escape);
    EXPECT_EQ(boxes_.Last().text, "Stop sending file?");
    // The 300 ms wait shows that after No the sending still holds the Send button disabled.
    QTest::qWait(300);
    EXPECT_FALSE(send.cmdSend()->isEnabled()) << "No goes on sending";
    EXPECT_TRUE(send.isVisible());

    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    send.cmdCancel()->click();
    EXPECT_TRUE(WaitUntil([&] { return send.cmdSend()->isEnabled(); }, 3000));
    // Three boxes: the confirmation and the two stop questions. Stopping adds no result box.
    EXPECT_EQ(boxes_.Count(), 3u) << boxes_.Last().text;
    EXPECT_TRUE(send.isVisible());
    ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// Log viewer

class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::EnsureApp();
        // logs_ ends in a slash so names can be appended. The folder holds a subfolder "old", two
        // files matching LINTR*.* and "notes.txt", which the filter must hide.
        logs_ = dir_.Path().string() + "/app/logs/";
        fs::create_directories(logs_ + "old");
        for (const char* name : {"LINTR-20050824.log", "LINTR-20050825.log", "notes.txt"})
            std::ofstream(logs_ + name) << "x";
        // Opening a file is recorded instead of reaching the desktop, and it reports success.
        DesktopOpen::SetOpener([this](const QUrl& url) {
            opened_.push_back(url.toLocalFile().toStdString());
            return true;
        });
    }
    // Clears the recording opener, so that no later test calls a lambda that captures this
    // fixture.
    void TearDown() override { DesktopOpen::SetOpener({}); }

    // Shows the viewer as the main window opens it, on the current log file of 25 Aug 2005.
    void ShowAtTheCurrentLog(frmLogView& view) const {
        view.file_filter = "LINTR*.*";
        // init_dir names a file: the viewer starts in that file's folder with that file selected.
        view.init_dir = logs_ + "LINTR-20050825.log";
        view.show();
    }
    std::vector<std::string> Names(const frmLogView& view) const {
        std::vector<std::string> names;
        for (int i = 0; i < view.lvwFiles()->topLevelItemCount(); ++i)
            names.push_back(view.lvwFiles()->topLevelItem(i)->text(0).toStdString());
        return names;
    }
    void Choose(frmLogView& view, const std::string& name) {
        // Finding the item by exact name fails the test unless exactly one item matches.
        const auto found =
            view.lvwFiles()->findItems(QString::fromStdString(name), Qt::MatchExactly, 0);
        ASSERT_EQ(found.size(), 1) << name;
        view.lvwFiles()->setCurrentItem(found.first());
    }

    TestFiles::TempDir dir_;
    std::string logs_;
    std::vector<std::string> opened_;
    MInfDisplay::RecordingDisplay boxes_;
    MInfDisplay::ScopedDisplay installed_{boxes_};
};

TEST_F(LogViewTest, StartsInTheLogFolderWithTheCurrentLogSelected) {
    frmLogView view;
    ShowAtTheCurrentLog(view);
    EXPECT_EQ(view.windowTitle(), "View Log Files");
    EXPECT_EQ(view.Frame1()->title().toStdString(), LogFolder::FrameCaption(logs_));
    const auto names = Names(view);
    ASSERT_GE(names.size(), 5u);
    // The order is "..", then folders, then files matching the filter. notes.txt is absent, and
    // the drives come last (checked at 783).
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"..", "old", "LINTR-20050824.log", "LINTR-20050825.log"}));
    EXPECT_EQ(names.size(), 4 + view.DriveList.size()) << "then the drives, nothing else";
    ASSERT_NE(view.lvwFiles()->currentItem(), nullptr);
    EXPECT_EQ(view.lvwFiles()->currentItem()->text(0), "LINTR-20050825.log");
    EXPECT_FALSE(view.cmdSend()->isVisible()) << "no sender set";
    EXPECT_EQ(view.lvwFiles()->headerItem()->text(1), "Size");
}

// A log file that no application opens is said so, in the viewer as from the main window's file
// name, instead of nothing happening.
TEST_F(LogViewTest, AFileNoApplicationOpensIsSaidSo) {
    // This opener reports failure, which the viewer must turn into an information box.
    DesktopOpen::SetOpener([this](const QUrl& url) {
        opened_.push_back(url.toLocalFile().toStdString());
        return false;
    });
    frmLogView view;
    ShowAtTheCurrentLog(view);
    Choose(view, "LINTR-20050824.log");
    // Enter on a file hands its full path to the opener.
    QTest::keyClick(view.lvwFiles(), Qt::Key_Return);
    EXPECT_EQ(opened_, std::vector<std::string>{logs_ + "LINTR-20050824.log"});
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text,
              "No application is set up to open the file '" + logs_ + "LINTR-20050824.log'.");
    EXPECT_EQ(boxes_.Last().icon, MInfDisplay::Icon::Information);
}

TEST_F(LogViewTest, EnterOpensAFileAndMovesThroughFoldersAndDrives) {
    frmLogView view;
    ShowAtTheCurrentLog(view);
    Choose(view, "LINTR-20050824.log");
    QTest::keyClick(view.lvwFiles(), Qt::Key_Return);
    EXPECT_EQ(opened_, std::vector<std::string>{logs_ + "LINTR-20050824.log"});
    EXPECT_EQ(view.CurrentFile, "LINTR-20050824.log");

    // ".." moves up to app/ and clears CurrentFile; at index 1 (after "..") the folder list shows
    // "logs".
    Choose(view, "..");
    view.ActOnSelected();
    EXPECT_EQ(view.CurrentDir, dir_.Path().string() + "/app/");
    EXPECT_EQ(view.CurrentFile, "");
    EXPECT_EQ(Names(view)[1], "logs");

    Choose(view, "logs");
    view.ActOnSelected();
    Choose(view, "old");
    view.ActOnSelected();
    EXPECT_EQ(view.CurrentDir, logs_ + "old/");

    // A folder whose name is not UTF-8 is entered by its own bytes.
    const std::string odd = "caf\xe9";
    fs::create_directory(logs_ + "old/" + odd);
    view.FillFileList();
    // old/ then holds only ".." and the odd folder, before the drives. The folder is chosen by
    // position, since its shown name is not its bytes.
    ASSERT_EQ(view.lvwFiles()->topLevelItemCount(), 2 + static_cast<int>(view.DriveList.size()));
    view.lvwFiles()->setCurrentItem(view.lvwFiles()->topLevelItem(1));
    view.ActOnSelected();
    EXPECT_EQ(view.CurrentDir, logs_ + "old/" + odd + "/");
    // No error box: the folder was entered by its raw bytes.
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;

    ASSERT_FALSE(view.DriveList.empty());
    // "/" is one of the drive entries; choosing it moves there and retitles the frame.
    Choose(view, "/");
    view.ActOnSelected();
    EXPECT_EQ(view.CurrentDir, "/");
    EXPECT_EQ(view.Frame1()->title(), "Log Files in /");
}

TEST_F(LogViewTest, SendLogNeedsAFileAndHandsItToTheSender) {
    frmLogView view;
    view.file_filter = "LINTR*.*";
    view.init_dir = logs_ + "LINTR-20050825.log";
    std::string sent;
    // The factory stands in for the sender. The scheduled lambda runs once the sender is shown
    // modally, records the file it was given and rejects it.
    view.send_files_form = [&sent](QWidget* parent) {
        auto sender = std::make_unique<frmLogSend>(parent);
        gui_test::Later(50, [&sent] {
            auto* shown = qobject_cast<frmLogSend*>(QApplication::activeModalWidget());
            ASSERT_NE(shown, nullptr);
            sent = shown->file_to_send;
            shown->reject();
        });
        return sender;
    };
    view.show();
    EXPECT_TRUE(view.cmdSend()->isVisible());
    // A folder cannot be sent: a warning is shown and the factory is not called.
    Choose(view, "old");
    view.cmdSend()->click();
    EXPECT_EQ(boxes_.Last().text, "Select a file and not a drive or directory.");
    EXPECT_EQ(boxes_.Last().icon, Icon::Warning);
    EXPECT_TRUE(sent.empty());

    Choose(view, "LINTR-20050824.log");
    view.cmdSend()->click();
    EXPECT_EQ(sent, logs_ + "LINTR-20050824.log");
}

TEST_F(LogViewTest, AFolderThatCannotBeReadAsksRetryThenFallsBackToTheRoot) {
    frmLogView view;
    view.init_dir = logs_ + "LINTR-20050825.log";
    view.show();
    view.CurrentDir = logs_ + "gone/";
    // Retry reads the missing folder again and fails again; the second box's Cancel gives up, so
    // two boxes are recorded.
    boxes_.SetNextAnswer(MInfDisplay::AnswerRetry);
    boxes_.SetNextAnswer(MInfDisplay::AnswerCancel);
    view.FillFileList();
    ASSERT_EQ(boxes_.Count(), 2u);
    EXPECT_EQ(boxes_.Boxes()[0].text, "Cannot read from drive " + logs_ + "gone/");
    EXPECT_EQ(boxes_.Boxes()[0].buttons, Buttons::RetryCancel);
    EXPECT_EQ(boxes_.Boxes()[0].icon, Icon::Error);
    // After Cancel the viewer falls back to the root and lists it.
    EXPECT_EQ(view.CurrentDir, "/");
    EXPECT_EQ(view.Frame1()->title(), "Log Files in /");
    EXPECT_GT(view.lvwFiles()->topLevelItemCount(), 0);
}

} // namespace
