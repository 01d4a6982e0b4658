// The desktop's view of the auto-print loop: the tray icon's picture and tooltip for each state,
// the notifications given at each change of state (never once a poll), and their sending over a
// real session bus to a notification server of the test's own.
#include "common/CError.h"
#include "common/MInfCommon.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/DeskNotices.h"
#include "lintor/core/DeskStatus.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "platform/DesktopNotifications.h"
#include "tests/tools/EventLoopWait.h"
#include "tests/tools/NotificationServer.h"
#include "tests/tools/TestFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Creates the process's single QCoreApplication only when none exists yet. The bus tests and
// WaitUntil need one for their event loop. The statics keep argc and argv alive as long as the
// application, which Qt requires because QCoreApplication keeps references to them.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "lintor_core_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals may be gone by the time static objects are.
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    (void)app;
}

// Both conditions must hold: the address variable must be set and non-empty, and the session bus
// must report a connection. An empty DBUS_SESSION_BUS_ADDRESS counts as no bus.
bool HaveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address && QDBusConnection::sessionBus().isConnected();
}

// Keeps only each notice's summary, in the order given, so that expectations can be written as
// plain string vectors. No notices gives an empty vector.
std::vector<std::string> Summaries(const std::vector<DeskNotice>& notices) {
    std::vector<std::string> out;
    for (const DeskNotice& n : notices)
        out.push_back(n.summary);
    return out;
}

// The one-line form of the login-failed text, used as the failure a poll reports when the TE
// refuses the login. The tests expect it to be told as "The TE refused the login".
const std::string kLogin = MInfCommon::OneLine(kTeLoginFailed);
// A printer readiness refusal. The tests form the matching poll failure by putting "Not printing:
// " in front of it.
const std::string kRefusal = "The printer 'Office' does not accept jobs (paused).";

// Each case pairs a DeskState with the picture and tooltip it must give. In the state, the first
// flag selects running or stopped, the optional field is the current operation, and the counts are
// today, waiting and needing attention, as the expected tooltips show. The last field is the
// trouble text.
TEST(DeskStatus, EachStateHasItsPictureAndTooltip) {
    struct Case {
        const char* name;
        DeskState state;
        DeskPicture picture;
        std::vector<std::string> tooltip; // parts the tooltip holds
    };
    const Case cases[] = {
        {"stopped", {}, DeskPicture::Stopped, {"Auto Print is stopped", "needs attention: 0"}},
        {"stopped with documents waiting",
         {false, false, std::nullopt, {0, 2, 0}, ""},
         DeskPicture::Stopped,
         {"Auto Print is stopped", "waiting: 2"}},
        {"running",
         {true, false, std::nullopt, {5, 0, 0}, ""},
         DeskPicture::Idle,
         {"running", "today: 5"}},
        {"polling",
         {true, true, Operation::Search, {}, ""},
         DeskPicture::Polling,
         {"polling the TE"}},
        {"a poll's print",
         {true, true, Operation::PrintFile, {}, ""},
         DeskPicture::Printing,
         {"printing"}},
        {"a poll's download",
         {true, true, Operation::Download, {}, ""},
         DeskPicture::Printing,
         {"printing"}},
        {"the window's print",
         {true, false, Operation::Print, {}, ""},
         DeskPicture::Printing,
         {"printing"}},
        {"a logout", {true, false, Operation::Logout, {}, ""}, DeskPicture::Idle, {"running"}},
        {"prints followed",
         {true, false, std::nullopt, {0, 3, 0}, ""},
         DeskPicture::Printing,
         {"printing"}},
        {"a document needs attention",
         {true, true, Operation::PrintFile, {1, 1, 1}, ""},
         DeskPicture::Attention,
         {"1 document needs attention (Auto Print running)"}},
        {"documents need attention while stopped",
         {false, false, std::nullopt, {0, 0, 2}, ""},
         DeskPicture::Attention,
         {"2 documents need attention (Auto Print stopped)"}},
        {"a poll failure",
         {true, false, std::nullopt, {}, kLogin},
         DeskPicture::Attention,
         {"Auto Print is not printing", "Login to the"}},
    };
    // Only the parts listed for a case must appear in the tooltip, so the wording around them may
    // change without breaking the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeskView view = DeskStatus::Of(c.state);
        // Pictures are compared through their names so that a mismatch prints readable text rather
        // than enum numbers.
        EXPECT_EQ(DeskStatus::PictureName(view.picture), DeskStatus::PictureName(c.picture));
        for (const std::string& part : c.tooltip)
            EXPECT_NE(view.tooltip.find(part), std::string::npos) << view.tooltip;
    }
}

// A long trouble text is cut, never inside a character.
TEST(DeskStatus, ALongTroubleIsCutBetweenCharacters) {
    // The two-byte UTF-8 character takes bytes 199 and 200. A cut that falls inside it must drop
    // the whole character, leaving the 199 x bytes followed by " ...".
    DeskState state;
    state.trouble = std::string(199, 'x') + "\xc3\xa9" + std::string(300, 'y');
    const DeskView view = DeskStatus::Of(state);
    // Takes the tooltip's last line. If the tooltip had no newline, rfind would give npos, npos +
    // 1 wraps to 0, and the whole tooltip would be used.
    const std::string last = view.tooltip.substr(view.tooltip.rfind('\n') + 1);
    EXPECT_EQ(last, std::string(199, 'x') + " ...");
}

// The polls' failures as the loop reports them (start, change, clear): which are told.
TEST(DeskNotices, PollFailuresAreToldOncePerChangeAndOnceWhenCleared) {
    // The failures are fed in order to one DeskNotices, and the summaries told at every step are
    // joined before they are compared.
    struct Case {
        const char* name;
        std::vector<std::string> failures; // "" clears; "printer" is the readiness refusal
        std::vector<std::string> summaries;
    };
    const std::string again = "Auto Print is printing again";
    const std::string refused = "The TE refused the login";
    const std::string printing = "Auto Print is not printing";
    // A "Cannot reach the TE." failure is never told, nor is its clear. Between two login refusals
    // it does not cause the second refusal to be told again.
    const Case cases[] = {
        {"a refused login, then a poll that searched", {kLogin, ""}, {refused, again}},
        {"the TE down, then up: not told", {"Cannot reach the TE.", ""}, {}},
        {"the TE down between two refusals: the refusal told once",
         {kLogin, "Cannot reach the TE.", kLogin, ""},
         {refused, again}},
        {"a refusing printer whose reasons change: told once",
         {"printer", "printer2", ""},
         {printing, again}},
        {"the printer, then the login", {"printer", kLogin, ""}, {printing, refused, again, again}},
        {"a clear with nothing told says nothing", {"", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskNotices notices;
        std::vector<std::string> got;
        // Each step reports printer readiness first and the poll failure second. A printer step
        // gives both the refusal and the matching "Not printing: " failure. "printer2" adds a
        // reason, so the refusal text changes while the printer still refuses.
        for (const std::string& f : c.failures) {
            std::string failure = f;
            if (f == "printer" || f == "printer2") {
                const std::string refusal = f == "printer" ? kRefusal : kRefusal + " (media-empty)";
                notices.Readiness(refusal);
                failure = "Not printing: " + refusal;
            } else {
                notices.Readiness("");
            }
            for (const std::string& s : Summaries(notices.PollFailure(failure)))
                got.push_back(s);
        }
        EXPECT_EQ(got, c.summaries);
    }
}

// Only a rise in the attention count is told. Here 0→1 is told as one document, 1→1 is not told,
// 1→3 is told with its count, 3→2 is not told, and 2→3 is told again.
TEST(DeskNotices, ARiseInTheDocumentsNeedingAttentionIsTold) {
    DeskNotices notices;
    const std::vector<std::pair<int, std::vector<std::string>>> steps = {
        {0, {}}, {1, {"A document needs attention"}}, {1, {}}, {3, {"3 documents need attention"}},
        {2, {}}, {3, {"3 documents need attention"}},
    };
    for (const auto& [attention, summaries] : steps) {
        SCOPED_TRACE(attention);
        EXPECT_EQ(Summaries(notices.Counts({0, 0, attention})), summaries);
    }
}

// The job follower's printer: told once however many prints it stops, cleared by a completed
// job; the poll's clean search does not clear it (a stopped queue still takes jobs).
TEST(DeskNotices, AStoppedPrinterOfTheFollowerIsToldOnceUntilAJobCompletes) {
    DeskNotices notices;
    // A completed job with nothing stopped tells nothing.
    EXPECT_EQ(Summaries(notices.PrintEnded(JournalState::Printed, "")), std::vector<std::string>{});
    // A print left Submitted at "Office" is the follower's sign of a stopped printer. It is told
    // and also becomes the Trouble text.
    EXPECT_EQ(Summaries(notices.PrintEnded(JournalState::Submitted, "Office")),
              std::vector<std::string>{"The printer 'Office' is stopped"});
    EXPECT_EQ(notices.Trouble(), "The printer 'Office' is stopped.");
    // A further print at the same stopped printer is not told again, even one that Failed.
    EXPECT_TRUE(notices.PrintEnded(JournalState::Failed, "Office").empty());
    // A clean poll does not clear the follower's stopped printer.
    EXPECT_TRUE(notices.PollFailure("").empty());
    // Only a completed job clears the stopped printer. Its single notice is in the "printer" group
    // and names the printer remembered from the stop, because the completing job passes no
    // printer.
    const std::vector<DeskNotice> cleared = notices.PrintEnded(JournalState::Printed, "");
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].group, "printer");
    EXPECT_EQ(cleared[0].body, "The printer 'Office' prints again.");
    EXPECT_EQ(notices.Trouble(), "");
}

// The default printer standing in for PrinterName: told once, in a group of its own (a stopped
// printer's notice does not take its place); nothing for no stand-in.
TEST(DeskNotices, AStandInPrinterIsToldOnceInAGroupOfItsOwn) {
    DeskNotices notices;
    EXPECT_TRUE(notices.PrinterStandIn("").empty());
    const std::string said =
        "Printer 'Ofice' is not installed; printing on the default printer 'Office'";
    const std::vector<DeskNotice> told = notices.PrinterStandIn(said);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].summary, "Printing on the default printer");
    EXPECT_EQ(told[0].body, said);
    EXPECT_EQ(told[0].urgency, DeskNotice::Urgency::Normal);
    // The notice stays out of the "printer" group, so a later stopped-printer notice does not
    // replace it on the desktop.
    EXPECT_NE(told[0].group, "printer");
    EXPECT_TRUE(notices.PrinterStandIn(said).empty());
    EXPECT_EQ(notices.Trouble(), "");
}

// Each notice also says what happened, for the alerts of a station without a desktop: its event,
// the document and the printer, each empty where the notice is not about one.
TEST(DeskNotices, EachNoticeCarriesItsEventDocumentAndPrinter) {
    // All steps share one DeskNotices, so each step depends on the state left by the steps before
    // it, and the list must run in order.
    DeskNotices notices;
    struct Step {
        const char* name;
        std::function<std::vector<DeskNotice>()> act;
        std::vector<std::vector<std::string>> told; // event, document, printer
    };
    const std::string stopped = "Not printing: " + kRefusal;
    const Step steps[] = {
        {"the login refused",
         [&] { return notices.PollFailure(kLogin); },
         {{"login_refused", "", ""}}},
        {"the login accepted", [&] { return notices.PollFailure(""); }, {{"cleared", "", ""}}},
        {"the poll's printer refuses jobs",
         [&] {
             // Readiness names the refusing printer, which is how the printer_stopped notice can
             // carry "Office".
             notices.Readiness(kRefusal, "Office");
             return notices.PollFailure(stopped);
         },
         {{"printer_stopped", "", "Office"}}},
        {"it takes them again, the check naming no printer",
         [&] {
             // The check names no printer, yet the clear reports "Office", the printer remembered
             // from the refusal.
             notices.Readiness("", "");
             return notices.PollFailure("");
         },
         {{"cleared", "", "Office"}}},
        {"a followed print waits at a stopped printer",
         [&] { return notices.PrintEnded(JournalState::Submitted, "Back", "TEQ/1"); },
         {{"printer_stopped", "TEQ/1", "Back"}}},
        {"a job completes there",
         [&] { return notices.PrintEnded(JournalState::Printed, "", "TEQ/2"); },
         {{"cleared", "", "Back"}}},
        {"one document comes to need attention",
         [&] {
             // A rise of exactly one names the document passed in.
             return notices.Counts({0, 0, 1}, "TEQ/3");
         },
         {{"needs_attention", "TEQ/3", ""}}},
        {"two more at once: no one document",
         [&] {
             // A rise of two gives no document, even though one is passed.
             return notices.Counts({0, 0, 3}, "TEQ/5");
         },
         {{"needs_attention", "", ""}}},
        {"fewer",
         [&] {
             // A fall in the count is not told, whatever document is passed.
             return notices.Counts({0, 0, 2}, "TEQ/5");
         },
         {}},
        {"one more after fewer",
         [&] {
             // After a fall, a rise of one names its document again.
             return notices.Counts({0, 0, 3}, "TEQ/6");
         },
         {{"needs_attention", "TEQ/6", ""}}},
        {"one more, the document not known",
         [&] {
             // With no document argument, the notice's document is empty.
             return notices.Counts({0, 0, 4});
         },
         {{"needs_attention", "", ""}}},
    };
    // Turns each step's notices into event name, document and printer triples so that whole steps
    // can be compared in one check.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<std::vector<std::string>> told;
        for (const DeskNotice& n : step.act())
            told.push_back({DeskEventName(n.event), n.document, n.printer});
        EXPECT_EQ(told, step.told);
    }
}

// The fixture creates the application before any bus use, and it skips each test when no session
// bus can be reached.
class DeskBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        if (!HaveSessionBus())
            GTEST_SKIP() << "no session bus (run through tests/services/run)";
    }
};

// The loop itself: a refused login at every poll is one notification; the poll that searches
// again is one more, which takes the first one's place on the desktop.
TEST_F(DeskBusTest, AFailureRepeatingAtEveryPollIsOneNotificationAndItsClearOneMore) {
    // A notification server of the test's own on the session bus. The DesktopNotifications object
    // is pointed at its service name rather than at the desktop's.
    NotificationServer server;
    ASSERT_TRUE(server.Ok());
    DesktopNotifications desktop("Lintor test", "lintor", "lintor", server.Service());
    DeskNotices notices;
    auto& s = MainMod::Settings();
    // The settings are global, so a copy is kept and written back once the loop has stopped.
    const MainMod::ProgramSettings saved = s;
    s.PollPeriod = 0;
    s.Host = "http://127.0.0.1:9/te/servlet/VNServlet";
    bool refuse = true;
    TestFiles::TempDir dir;
    SqliteJournal journal(dir.File("journal.db"));
    AutoPrintHooks hooks;
    hooks.journal = &journal;
    hooks.spool_dir = dir.File("spool") + "/";
    // Stands in for every operation the loop runs. While refuse is set, each outcome carries the
    // login-failed error. Afterwards an outcome with no error is returned.
    hooks.run = [&](const OperationRequest&) {
        OperationOutcome outcome;
        if (refuse)
            outcome.error.Raise(1000, "LoginEnd", kTeLoginFailed, 2);
        return outcome;
    };
    // The loop calls this on each change of failure. DeskNotices decides which changes become
    // notices, and each notice is sent over the bus.
    hooks.failure_changed = [&](const std::string& failure) {
        for (const DeskNotice& n : notices.PollFailure(failure))
            desktop.Send(n.group, n.summary, n.body, n.urgency);
    };
    ManualTickSource ticks;
    AutoPrintLoop loop(ticks, hooks);
    loop.Start("", "", "");
    // Four polls while refusing must still give only one notification.
    for (int i = 0; i < 4; ++i)
        ticks.Fire();
    // WaitUntil runs the event loop for up to 5000 ms until the bus delivers the message.
    ASSERT_TRUE(WaitUntil([&] { return server.Received().size() >= 1; }, 5000));
    refuse = false;
    for (int i = 0; i < 3; ++i)
        ticks.Fire();
    ASSERT_TRUE(WaitUntil([&] { return server.Received().size() >= 2; }, 5000));
    // The condition is never true, so this always waits the full 300 ms, giving a stray
    // notification time to arrive before the count is checked.
    WaitUntil([] { return false; }, 300); // nothing more comes
    loop.Stop();
    s = saved;
    // Clears the shared error state that the refused runs may have left, before the next test
    // runs.
    SharedError().Clear();

    const auto& got = server.Received();
    // In the notification protocol, urgency 2 is critical and 0 is low. A replaces_id of 0 asks
    // for a new notification, while the clear passes the first one's id so that it replaces it.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].summary, "The TE refused the login");
    EXPECT_EQ(got[0].urgency, 2);
    EXPECT_EQ(got[0].app_name, "Lintor test");
    EXPECT_EQ(got[0].desktop_entry, "lintor");
    EXPECT_EQ(got[0].replaces_id, 0u);
    EXPECT_EQ(got[1].summary, "Auto Print is printing again");
    EXPECT_EQ(got[1].urgency, 0);
    EXPECT_EQ(got[1].replaces_id, got[0].id) << "the clear takes the failure's place";
}

// Outside text goes as plain text: escaped for a server that reads markup, as it is for one
// that does not.
TEST_F(DeskBusTest, TheBodyIsPlainTextWhateverTheServerReads) {
    // The body holds markup characters and tags that a markup-reading server would otherwise act
    // on.
    const std::string body = "Printer <a href=\"file:///etc\">'Q&A'</a> <img src=x>";
    // Runs once against a server that advertises body markup and once against one that does not.
    for (const bool markup : {true, false}) {
        SCOPED_TRACE(markup);
        NotificationServer server(markup);
        ASSERT_TRUE(server.Ok());
        DesktopNotifications desktop("Lintor test", "lintor", "lintor", server.Service());
        // Its capabilities are asked first.
        WaitUntil([] { return false; }, 300);
        desktop.Send("printer", "Stopped", body, DesktopNotifications::Urgency::Normal);
        ASSERT_TRUE(WaitUntil([&] { return !server.Received().empty(); }, 5000));
        const std::string got = server.Received()[0].body;
        // A markup server must receive the body HTML-escaped, and any other server must receive it
        // unchanged.
        if (markup)
            EXPECT_EQ(got, QString::fromStdString(body).toHtmlEscaped().toStdString());
        else
            EXPECT_EQ(got, body);
    }
}

// No notification server on the bus: the call returns at once, and nothing else happens.
TEST_F(DeskBusTest, WithoutANotificationServerNothingHappens) {
    // The service name includes the process id, so no server owns it and every call goes
    // unanswered.
    DesktopNotifications desktop("Lintor test", "lintor", "lintor",
                                 "org.lintor.test.Nobody.p" + std::to_string(::getpid()));
    // The five sends must take under a second in total, which shows that Send does not wait for a
    // reply.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 5; ++i)
        desktop.Send("te", "The TE refused the login", "x",
                     DesktopNotifications::Urgency::Critical);
    EXPECT_LT(timer.elapsed(), 1000);
    WaitUntil([] { return false; }, 300); // the bus's refusals arrive and are dropped
}

} // namespace
