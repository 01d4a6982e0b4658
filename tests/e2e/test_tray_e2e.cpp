// The real lintor window on a desktop with a tray: an X server of the test's own (Xvfb) and a
// StatusNotifierWatcher on the run's session bus. The icon lintor registers there shows the
// loop's state in its tooltip and picture, and its menu, clicked as a panel clicks it, starts
// and stops the auto-print loop and ends the program.
#include "common/Process.h"
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tools/EventLoopWait.h"
#include "tests/tools/TrayWatcher.h"
#include "tests/tools/VirtualDisplay.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Builds the one QCoreApplication on its first call and hands back the same one afterwards; argc
// and argv are static because Qt keeps referring to them for as long as the application lives.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "lintor_tray_e2e_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

TEST(TrayE2e, TheIconFollowsTheLoopAndItsMenuStartsAndStopsItAndEndsTheProgram) {
    App();
    e2e::RunOptions options;
    options.ready = 2;
    e2e::AutoPrintRun run(options);
    ASSERT_EQ(run.SetupError(), "");
    // With AutoStart off, lintor opens with its loop stopped, so the first tooltip must say so and
    // printing begins only through the menu click below.
    run.SetSetting("AutoStart", "False");
    VirtualDisplay display;
    // An empty display name means no X server could be started here, so the test is skipped rather
    // than failed.
    if (display.Name().empty())
        GTEST_SKIP() << "no X server (Xvfb: scripts/install-deps)";
    TrayWatcher tray(run.BusAddress());
    ASSERT_TRUE(tray.Ok());
    ASSERT_TRUE(run.StartLintor({"DISPLAY=" + display.Name(), "QT_QPA_PLATFORM=xcb"}));
    ASSERT_TRUE(WaitUntil([&] { return !tray.Items().empty(); }, 60000)) << run.LintorErrors();
    // The first item registered on the run's bus is taken as lintor's icon; every later tooltip,
    // picture and menu check reads this one item.
    const TrayWatcher::Item item = tray.Items().front();
    // The tooltip is read afresh on each call, so the lambda can be polled inside WaitUntil while
    // the loop changes state.
    const auto tip_has = [&](const char* words) {
        return tray.ToolTip(item).contains(QString::fromUtf8(words));
    };
    // Labels must match exactly; a missing entry records a failure and reads as disabled, so an
    // EXPECT_FALSE on it still fails the test.
    const auto enabled = [&](const char* label) {
        for (const TrayWatcher::Entry& entry : tray.Menu(item))
            if (entry.label == label)
                return entry.enabled;
        ADD_FAILURE() << "no menu entry " << label;
        return false;
    };

    EXPECT_TRUE(WaitUntil([&] { return tip_has("Auto Print is stopped"); }, 10000))
        << tray.ToolTip(item).toStdString();
    // The stopped loop's picture is kept so the running loop's picture can be checked to differ
    // from it.
    const QByteArray stopped = tray.Picture(item);
    EXPECT_FALSE(stopped.isEmpty());
    std::vector<std::string> labels;
    for (const TrayWatcher::Entry& entry : tray.Menu(item))
        labels.push_back(entry.label.toStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"Show", "Start Auto Print", "Stop Auto Print",
                                                "Print History...", "Exit"}));
    EXPECT_TRUE(enabled("Start Auto Print"));
    EXPECT_FALSE(enabled("Stop Auto Print"));
    // --status: the window holds the root folder, its loop never started.
    const std::string pid = std::to_string(run.LintorPid());
    // The exit code follows the loop's state: 3 here while the loop has not started, 0 while it
    // runs, and 3 again once it has stopped; the pid shows that the window is the one holding the
    // root folder.
    auto status = run.RunLintor({"--status"});
    EXPECT_EQ(status.exit_code, 3) << status.out << status.err;
    EXPECT_NE(status.out.find("Auto-print loop: not started (process " + pid + ")\n"),
              std::string::npos)
        << status.out;

    ASSERT_TRUE(tray.Click(item, "Start Auto Print"));
    // The list of documents is taken once, so the same documents are checked after the start,
    // after the stop and after the exit.
    const auto ready = run.ReadyDocuments();
    EXPECT_TRUE(WaitUntil(
        [&] {
            // Each document must be printed exactly once, not merely at least once.
            return std::all_of(ready.begin(), ready.end(),
                               [&](const auto& doc) { return run.PrintedCount(doc.bytes) == 1; });
        },
        60000))
        << run.LogText();
    // The 2 here is options.ready: both documents are printed today.
    EXPECT_TRUE(WaitUntil([&] { return tip_has("Printed today: 2"); }, 30000))
        << tray.ToolTip(item).toStdString();
    EXPECT_FALSE(tip_has("Auto Print is stopped"));
    EXPECT_NE(tray.Picture(item), stopped) << "the running loop's picture";
    EXPECT_FALSE(enabled("Start Auto Print"));
    EXPECT_TRUE(enabled("Stop Auto Print"));
    status = run.RunLintor({"--status"});
    EXPECT_EQ(status.exit_code, 0) << status.out << status.err;
    EXPECT_NE(status.out.find("Auto-print loop: running (process " + pid + ")\n"),
              std::string::npos)
        << status.out;

    ASSERT_TRUE(tray.Click(item, "Stop Auto Print"));
    EXPECT_TRUE(WaitUntil([&] { return tip_has("Auto Print is stopped"); }, 30000))
        << tray.ToolTip(item).toStdString();
    EXPECT_TRUE(
        WaitUntil([&] { return run.LogText().find(" - *** STOPPED") != std::string::npos; }, 10000))
        << run.LogText();
    EXPECT_TRUE(enabled("Start Auto Print"));
    // The window still holds the root folder, its loop stopped: --status says so, in both forms.
    status = run.RunLintor({"--status"});
    EXPECT_EQ(status.exit_code, 3) << status.out << status.err;
    EXPECT_NE(status.out.find("Auto-print loop: stopped (process " + pid + ")\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("\nStopped: "), std::string::npos) << status.out;
    // A stopped loop reports no next poll.
    EXPECT_EQ(status.out.find("Next poll: "), std::string::npos) << status.out;
    status = run.RunLintor({"--status", "--json"});
    EXPECT_EQ(status.exit_code, 3) << status.out << status.err;
    // If the output is not valid JSON, this yields an empty object, so the field checks below fail
    // instead of crashing.
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(status.out)).object();
    EXPECT_EQ(json["running"], QJsonValue(false)) << status.out;
    EXPECT_EQ(json["pid"].toInteger(), run.LintorPid()) << status.out;
    EXPECT_EQ(json["printed_today"], QJsonValue(2)) << status.out;

    ASSERT_TRUE(tray.Click(item, "Exit"));
    EXPECT_TRUE(WaitUntil([&] { return !run.LintorRunning(); }, 30000));
    EXPECT_NE(run.LogText().find(" - *** EXIT"), std::string::npos);
    // Stopping and exiting must cause no second print of any document.
    for (const auto& doc : ready)
        EXPECT_EQ(run.PrintedCount(doc.bytes), 1);
}

} // namespace
