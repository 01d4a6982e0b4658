// Tests of the station's word to its service manager, received on a notify socket of the test's
// own (a path, and an abstract name): readiness, status lines, stopping, and a watchdog fed by
// the event loop only, which stops when the loop hangs.
#include "lintor/core/AutoPrint.h"
#include "lintor/core/ServiceNotify.h"
#include "tests/tools/EventLoopWait.h"
#include "tests/tools/NotifyListener.h"
#include "tests/tools/TestFiles.h"

#include <QCoreApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "lintor_core_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals may be gone by the time static objects are.
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    (void)app;
}

// The notify variables for one test, removed after it.
class NotifyEnvironment {
public:
    NotifyEnvironment(const std::string& socket, std::optional<std::string> usec,
                      std::optional<std::string> pid) {
        ::setenv("NOTIFY_SOCKET", socket.c_str(), 1);
        Set("WATCHDOG_USEC", usec);
        Set("WATCHDOG_PID", pid);
    }
    ~NotifyEnvironment() {
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            ::unsetenv(name);
    }

private:
    static void Set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
};

// Readiness, status and stopping reach the socket as one datagram each, from this process,
// with the status on one line; through a path and through an abstract name alike.
TEST(ServiceNotifyTest, ReadyStatusAndStoppingReachTheManager) {
    EnsureApp();
    TestFiles::TempDir tmp;
    for (bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract" : "path");
        TestFiles::NotifyListener listener(
            abstract ? "lintor-test-notify-" + std::to_string(::getpid()) : tmp.File("notify"),
            abstract);
        ASSERT_TRUE(listener.Ok());
        NotifyEnvironment env(listener.Variable(), std::nullopt, std::nullopt);
        ServiceNotify notify;
        notify.Ready("Running;\r\nwaiting");
        notify.Status("Last poll 10:00:00: 1 found");
        notify.Stopping();
        const std::vector<std::string> expected = {
            "READY=1\nSTATUS=Running; waiting", "STATUS=Last poll 10:00:00: 1 found",
            "STOPPING=1\nSTATUS=Stopping after the document in hand"};
        for (const std::string& text : expected) {
            const auto message = listener.Receive(2s);
            ASSERT_TRUE(message) << "missing: " << text;
            EXPECT_EQ(message->text, text);
            EXPECT_EQ(message->pid, ::getpid());
        }
        EXPECT_FALSE(listener.Receive(0ms));
    }
}

// The watchdog is fed at half WATCHDOG_USEC while the event loop runs, not while it hangs, and
// not after a stop began; it is not fed when the manager asks for none, or asks another process.
TEST(ServiceNotifyTest, TheWatchdogIsFedByTheEventLoopOnly) {
    EnsureApp();
    TestFiles::TempDir tmp;
    TestFiles::NotifyListener listener(tmp.File("notify"), false);
    ASSERT_TRUE(listener.Ok());
    const auto drain = [&listener] {
        int count = 0;
        while (auto message = listener.Receive(0ms)) {
            EXPECT_EQ(message->text, "WATCHDOG=1");
            ++count;
        }
        return count;
    };
    {
        NotifyEnvironment env(listener.Variable(), "200000", std::to_string(::getpid()));
        ServiceNotify notify;
        EXPECT_EQ(notify.StartWatchdog(), std::optional<std::chrono::milliseconds>(100ms));
        WaitUntil([] { return false; }, 1000);
        // One at the start, then about ten in the second.
        EXPECT_GE(drain(), 6);
        // The loop hangs: nothing comes however long it lasts.
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(drain(), 0);
        WaitUntil([] { return false; }, 300);
        EXPECT_GE(drain(), 1);
        notify.Stopping();
        EXPECT_TRUE(listener.Receive(1s)); // STOPPING=1
        WaitUntil([] { return false; }, 400);
        EXPECT_FALSE(listener.Receive(0ms));
    }
    const struct {
        const char* name;
        std::optional<std::string> usec, pid;
    } none[] = {
        {"NoInterval", std::nullopt, std::nullopt},
        {"AnotherProcess", "200000", std::to_string(::getpid() + 1)},
        {"ZeroInterval", "0", std::nullopt},
        {"NoNumber", "soon", std::nullopt},
    };
    for (const auto& c : none) {
        SCOPED_TRACE(c.name);
        NotifyEnvironment env(listener.Variable(), c.usec, c.pid);
        ServiceNotify notify;
        EXPECT_EQ(notify.StartWatchdog(), std::nullopt);
        WaitUntil([] { return false; }, 300);
        EXPECT_EQ(drain(), 0);
    }
}

// The variables leave the environment as the notifier is made, so no child of the station
// inherits them (its private bus would report its own readiness); without a manager, or with a
// socket that is no path or abstract name, nothing is sent and nothing fails.
TEST(ServiceNotifyTest, TheVariablesLeaveTheEnvironmentAndWithoutAManagerNothingIsSent) {
    EnsureApp();
    TestFiles::TempDir tmp;
    TestFiles::NotifyListener listener(tmp.File("notify"), false);
    ASSERT_TRUE(listener.Ok());
    {
        NotifyEnvironment env(listener.Variable(), "200000", std::to_string(::getpid()));
        ServiceNotify notify;
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            EXPECT_EQ(std::getenv(name), nullptr) << name;
        notify.Status("still heard");
        EXPECT_TRUE(listener.Receive(2s));
    }
    const struct {
        const char* name;
        std::optional<std::string> socket;
    } cases[] = {
        {"NoSocket", std::nullopt},
        {"Empty", ""},
        {"Relative", "notify"},
        {"TooLong", "/" + std::string(200, 'x')},
        {"NobodyListens", tmp.File("nobody")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.socket)
            ::setenv("NOTIFY_SOCKET", c.socket->c_str(), 1);
        else
            ::unsetenv("NOTIFY_SOCKET");
        ::setenv("WATCHDOG_USEC", "200000", 1);
        ServiceNotify notify;
        notify.Ready("Running");
        notify.Status("x");
        notify.StartWatchdog();
        notify.Stopping();
        EXPECT_FALSE(listener.Receive(100ms));
    }
    ::unsetenv("WATCHDOG_USEC");
}

TEST(ServiceNotifyTest, APollsStatusLineSaysWhatItDidAndTheCounts) {
    const DateTime ended = DateTime::FromParts(2026, 12, 13, 10, 5, 7);
    const struct {
        const char* name;
        PollReport report;
        std::optional<JournalCounts> counts;
        std::string status;
    } cases[] = {
        {"Printed",
         {ended, 3, 2, 1, "", false},
         JournalCounts{12, 1, 2},
         "Last poll 10:05:07: 3 found, 2 printed, 1 not printed; today 12 printed, 1 waiting, 2 "
         "need attention"},
        {"Failed",
         {ended, 0, 0, 0, "Cannot connect.\r\nto te", false},
         JournalCounts{0, 0, 0},
         "Last poll 10:05:07: Cannot connect. to te; today 0 printed, 0 waiting, 0 need "
         "attention"},
        {"CountsUnknown",
         {ended, 1, 1, 0, "", false},
         std::nullopt,
         "Last poll 10:05:07: 1 found, 1 printed, 0 not printed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceNotify::PollStatus(c.report, c.counts), c.status) << c.name;
}

} // namespace
