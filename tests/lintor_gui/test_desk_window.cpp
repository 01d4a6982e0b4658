// The main window's tray icon and desktop notifications: the tray's picture follows the loop
// and its menu drives the window's Start and Stop as their buttons do (offscreen there is no
// tray on the desktop: the menu and the view are driven and read directly); notifications go to
// a notification server of the test's own on the private session bus, one per change of state.
#include "lintor/core/journal/SqliteJournal.h"
#include "lintor/gui/AppIcon.h"
#include "lintor/gui/DeskPresence.h"
#include "lintor/gui/frmHistory.h"
#include "tests/lintor_gui/GuiTestSupport.h"
#include "tests/tools/NotificationServer.h"
#include "tests/tools/RunProgram.h"

#include <QAction>
#include <QDBusConnection>
#include <QDialog>
#include <QImage>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextDocument>
#include <filesystem>

using namespace gui_test;

namespace {

class DeskWindowTest : public GuiTest {
protected:
    // The window on a hand-driven tick source; its notifications go to the server when given.
    frmMain& Window(NotificationServer* server = nullptr) {
        auto ticks = std::make_unique<ManualTickSource>();
        source_ = ticks.get();
        window_ = std::make_unique<frmMain>(std::move(ticks));
        if (server != nullptr)
            window_->Desk()->UseNotificationService(server->Service());
        window_->show();
        EXPECT_TRUE(WaitUntil([&] { return !window_->lblFileName(0)->text().isEmpty(); }, 5000));
        return *window_;
    }
    void TearDown() override {
        window_.reset();
        GuiTest::TearDown();
    }
    DeskTray& Tray() { return window_->Desk()->Tray(); }
    std::string Picture() { return DeskStatus::PictureName(Tray().View().picture); }
    bool NeedsBus() {
        return QDBusConnection::sessionBus().isConnected() &&
               !MainMod::Settings().PrinterName.empty();
    }

    std::unique_ptr<frmMain> window_;
    ManualTickSource* source_ = nullptr;
};

TEST_F(DeskWindowTest, TheTrayFollowsTheLoopAndItsMenuDrivesStartAndStop) {
    Serve({}, {"--fault", "ListDocuments:slow=1500"});
    frmMain& w = Window();
    // Offscreen there is no tray: nothing is shown, the menu is there all the same.
    EXPECT_EQ(Tray().Icon() == nullptr, !QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(Picture(), "stopped");
    EXPECT_TRUE(Tray().StartAction()->isEnabled());
    EXPECT_FALSE(Tray().StopAction()->isEnabled());

    Tray().StartAction()->trigger();
    EXPECT_TRUE(w.Loop().Running());
    EXPECT_EQ(w.SSTab1()->currentIndex(), 1);
    EXPECT_FALSE(w.SSTab1()->isTabEnabled(0));
    EXPECT_EQ(Picture(), "idle");
    EXPECT_NE(Tray().View().tooltip.find("Auto Print is running"), std::string::npos);
    EXPECT_FALSE(Tray().StartAction()->isEnabled());
    EXPECT_TRUE(Tray().StopAction()->isEnabled());

    std::string during;
    bool stop_pending = false, start_refused = false;
    Later(500, [&] {
        during = Picture();
        // Stopped during the poll: the Stop waits for the poll's end, and Start is refused.
        Tray().StopAction()->trigger();
        stop_pending = w.Loop().StopPending();
        Tray().start(); // as a menu whose item was not yet disabled would
        start_refused = !w.Loop().Running() && w.Loop().StopPending();
    });
    ASSERT_TRUE(source_->Fire());
    EXPECT_EQ(during, "polling");
    EXPECT_TRUE(stop_pending);
    EXPECT_TRUE(start_refused);
    ASSERT_TRUE(WaitUntil([&] { return !w.Loop().Stopping(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.Loop().Running());
    EXPECT_EQ(Picture(), "stopped");
    EXPECT_TRUE(Tray().StartAction()->isEnabled());
    EXPECT_FALSE(Tray().StopAction()->isEnabled());
    const std::string log = LogFileText();
    const size_t stopped = log.find(" - *** STOPPED");
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_EQ(log.find(" - *** STOPPED", stopped + 1), std::string::npos) << log;

    Tray().HistoryAction()->trigger();
    ASSERT_NE(w.History(), nullptr);
    EXPECT_TRUE(w.History()->isVisible());
    w.History()->close();

    bool unloaded = false;
    w.on_unloaded = [&] { unloaded = true; };
    Tray().ExitAction()->trigger();
    EXPECT_TRUE(unloaded);
    EXPECT_NE(LogFileText().find(" - *** EXIT"), std::string::npos);
}

// While a dialog holds the window (Options, say) its commands wait, the tray's as well.
TEST_F(DeskWindowTest, TheTraysCommandsWaitWhileADialogHoldsTheWindow) {
    frmMain& w = Window();
    bool unloaded = false;
    w.on_unloaded = [&] { unloaded = true; };
    QDialog dialog(&w);
    dialog.setModal(true);
    bool started = true, history = true;
    Later(100, [&] {
        Tray().StartAction()->trigger();
        started = w.Loop().Running();
        Tray().HistoryAction()->trigger();
        history = w.History() != nullptr;
        Tray().ExitAction()->trigger();
        dialog.reject();
    });
    dialog.exec();
    EXPECT_FALSE(started);
    EXPECT_FALSE(history);
    EXPECT_FALSE(unloaded);
    Tray().StartAction()->trigger();
    EXPECT_TRUE(w.Loop().Running());
    Tray().StopAction()->trigger();
    EXPECT_FALSE(w.Loop().Running());
}

// A document that needs attention (left by an earlier run) is one notification, and no more at
// the polls after it; the tray shows it.
TEST_F(DeskWindowTest, ADocumentNeedingAttentionIsOneNotification) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run through tests/services/run)";
    {
        SqliteJournal journal(root_ + "journal.db");
        doc_test::AddJournalRow(journal, root_ + "spool/", "R7", JournalState::NeedsAttention);
    }
    NotificationServer server;
    ASSERT_TRUE(server.Ok());
    Serve({});
    frmMain& w = Window(&server);
    ASSERT_TRUE(WaitUntil([&] { return !server.Received().empty(); }, 5000));
    w.SSTab1()->setCurrentIndex(1);
    w.cmdStart()->click();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(source_->Fire());
    WaitUntil([] { return false; }, 300);
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_EQ(server.Received()[0].summary, "A document needs attention");
    EXPECT_EQ(server.Received()[0].urgency, 2);
    EXPECT_EQ(Picture(), "needs attention");
    EXPECT_NE(Tray().View().tooltip.find("1 document needs attention (Auto Print running)"),
              std::string::npos)
        << Tray().View().tooltip;
}

// The default printer standing in for PrinterName reaches the desktop once.
TEST_F(DeskWindowTest, AStandInPrinterIsOneNotification) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run through tests/services/run)";
    NotificationServer server;
    ASSERT_TRUE(server.Ok());
    frmMain& w = Window(&server);
    const std::string said = "Printer 'Ofice' is not installed; printing on the default printer "
                             "'" +
                             MainMod::Settings().PrinterName + "'";
    w.Station().PrinterStandIn(said);
    w.Station().PrinterStandIn(said);
    ASSERT_TRUE(WaitUntil([&] { return !server.Received().empty(); }, 5000));
    WaitUntil([] { return false; }, 300);
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_EQ(server.Received()[0].summary, "Printing on the default printer");
    EXPECT_EQ(server.Received()[0].body, said);
}

// The TE refusing the login at every poll is one notification; the poll that logs in again is
// one more, in its place.
TEST_F(DeskWindowTest, ALoginRefusedAtEveryPollIsOneNotificationUntilItClears) {
    if (!NeedsBus())
        GTEST_SKIP() << "no session bus or test printer (run through tests/services/run)";
    NotificationServer server;
    ASSERT_TRUE(server.Ok());
    Serve({});
    MainMod::Settings().LoginPwd = "not the password";
    frmMain& w = Window(&server);
    w.SSTab1()->setCurrentIndex(1);
    w.cmdStart()->click();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(source_->Fire());
    ASSERT_TRUE(WaitUntil([&] { return !server.Received().empty(); }, 5000));
    EXPECT_EQ(Picture(), "needs attention");
    EXPECT_NE(Tray().View().tooltip.find("Login to the"), std::string::npos)
        << Tray().View().tooltip;
    MainMod::Settings().LoginPwd = "secret";
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(source_->Fire());
    ASSERT_TRUE(WaitUntil([&] { return server.Received().size() >= 2; }, 5000));
    WaitUntil([] { return false; }, 300);
    const auto& got = server.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].summary, "The TE refused the login");
    EXPECT_EQ(got[1].summary, "Auto Print is printing again");
    EXPECT_EQ(got[1].body, "The TE accepted the login.");
    EXPECT_EQ(got[1].replaces_id, got[0].id);
    QCoreApplication::processEvents();
    EXPECT_EQ(Picture(), "idle");
    w.cmdStop()->click();
}

// The poll's readiness refusals (no print handler, then a queue that refuses jobs) are one
// notification however many polls they last and however their words change; the poll that
// searches again is one more, in its place.
TEST_F(DeskWindowTest, APrinterThatCannotPrintIsOneNotificationUntilItClears) {
    if (!NeedsBus())
        GTEST_SKIP() << "no session bus or test printer (run through tests/services/run)";
    auto& s = MainMod::Settings();
    const std::string err = dir_.File("cups.err");
    const OwnQueue own("lintor-desk", err);
    ASSERT_TRUE(own.ok) << TestFiles::ReadAll(err);
    const std::string& queue = own.name;
    s.PrinterName = queue;
    NotificationServer server;
    ASSERT_TRUE(server.Ok());
    Serve({});
    std::filesystem::rename(root_ + "pagrin", root_ + "pagrin.away");
    frmMain& w = Window(&server);
    w.SSTab1()->setCurrentIndex(1);
    w.cmdStart()->click();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(source_->Fire());
    std::filesystem::rename(root_ + "pagrin.away", root_ + "pagrin");
    ASSERT_EQ(TestFiles::RunProgram({"cupsreject", "-r", "Out of toner", queue}, err).exit_code, 0)
        << TestFiles::ReadAll(err);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(source_->Fire());
    EXPECT_EQ(Picture(), "needs attention");
    EXPECT_NE(Tray().View().tooltip.find("does not accept jobs"), std::string::npos)
        << Tray().View().tooltip;
    ASSERT_EQ(TestFiles::RunProgram({"cupsaccept", queue}, err).exit_code, 0)
        << TestFiles::ReadAll(err);
    ASSERT_TRUE(source_->Fire());
    ASSERT_TRUE(WaitUntil([&] { return server.Received().size() >= 2; }, 5000));
    WaitUntil([] { return false; }, 300);
    const auto& got = server.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].summary, "Auto Print is not printing");
    EXPECT_NE(got[0].body.find("print handler"), std::string::npos) << got[0].body;
    EXPECT_EQ(got[1].summary, "Auto Print is printing again");
    EXPECT_EQ(got[1].replaces_id, got[0].id);
    QCoreApplication::processEvents();
    EXPECT_EQ(Picture(), "idle");
    w.cmdStop()->click();
}

// Each state has a picture of its own, the program's icon under its badge.
TEST_F(DeskWindowTest, EachPictureIsTheIconWithABadgeOfItsOwn) {
    const QImage plain = AppIcon::Icon().pixmap(32, 32).toImage();
    std::vector<QImage> seen;
    for (const DeskPicture picture : {DeskPicture::Stopped, DeskPicture::Idle, DeskPicture::Polling,
                                      DeskPicture::Printing, DeskPicture::Attention}) {
        SCOPED_TRACE(DeskStatus::PictureName(picture));
        const QImage image = AppIcon::WithBadge(picture).pixmap(32, 32).toImage();
        ASSERT_EQ(image.size(), QSize(32, 32));
        EXPECT_NE(image, plain);
        // The top left (the page going in) is the icon's own.
        EXPECT_EQ(image.copy(0, 0, 16, 16), plain.copy(0, 0, 16, 16));
        for (const QImage& other : seen)
            EXPECT_NE(image, other);
        seen.push_back(image);
    }
}

// Outside text in the tooltip (a TE's message) is shown as text, never as markup.
TEST_F(DeskWindowTest, TheTooltipShowsOutsideTextAsText) {
    DeskState state;
    state.trouble = "Refused <img src=\"file:///etc/passwd\"> & <a href=\"x\">here</a>";
    const QString tip = DeskTray::ToolTip(DeskStatus::Of(state));
    EXPECT_FALSE(tip.contains("<img")) << tip.toStdString();
    EXPECT_FALSE(tip.contains("<a ")) << tip.toStdString();
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_TRUE(shown.toPlainText().contains(QString::fromStdString(state.trouble)))
        << shown.toPlainText().toStdString();
    EXPECT_TRUE(shown.toPlainText().contains("Auto Print is not printing"));
}

} // namespace
