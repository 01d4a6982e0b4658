// Preview's viewer as the main window starts it: the real PDF host on an X server of the test's
// own, titled with the document and the program, closed with Ctrl+W or Escape as a user closes
// it (real key presses); once closed it leaves no zombie of the starter and no PDF host running.
#include "lintor/core/MainMod.h"
#include "lintor/gui/frmMain.h"
#include "tests/lintor/DocumentTestSupport.h"
#include "tests/lintor_gui/GuiTestSupport.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/VirtualDisplay.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace gui_test;

namespace {

// An environment variable set for the scope, as it was afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class PreviewViewerTest : public GuiTest {
protected:
    // Runs xdotool on the display; what it printed, or nullopt when it failed.
    std::optional<std::string> XDoTool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"/bin/sh", "-c",  "exec \"$@\" >&2 2>/dev/null",
                                         "sh",      "env", "DISPLAY=" + display_->Name(),
                                         "timeout", "20",  "xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto run = TestFiles::RunProgram(argv, dir_.File("xdotool.out"), 30000);
        if (!run.ended || run.exit_code != 0)
            return std::nullopt;
        std::string out = run.err;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    std::unique_ptr<VirtualDisplay> display_;
};

bool Gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST_F(PreviewViewerTest, TheViewerClosedByItsKeysLeavesNoZombieAndNoHost) {
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "no xdotool (scripts/install-deps)";
    display_ = std::make_unique<VirtualDisplay>();
    if (display_->Name().empty())
        GTEST_SKIP() << "no X server (Xvfb: scripts/install-deps)";
    const std::string pdf = dir_.File("DOC-7.pdf");
    ASSERT_TRUE(SamplePdf::WriteFile(pdf, SamplePdf::Make("viewer")));
    frmMain w;
    ASSERT_EQ(doc_test::Zombies(), 0);
    for (const char* key : {"ctrl+w", "Escape"}) {
        SCOPED_TRACE(key);
        {
            // The viewer on the test's X server; this program stays offscreen.
            ScopedEnv display("DISPLAY", display_->Name());
            ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
            w.start_viewer(MainMod::Settings().AcrobatExe, pdf);
        }
        std::vector<pid_t> hosts;
        ASSERT_TRUE(WaitUntil(
            [&] { return (hosts = doc_test::ChildrenRunning("pdfhost")).size() == 1; }, 10000));
        const pid_t host = hosts.front();
        const auto window = XDoTool({"search", "--sync", "--onlyvisible", "--pid",
                                     std::to_string(host), "--name", "Lintor PDF viewer"});
        ASSERT_TRUE(window.has_value()) << "the viewer shows no window";
        const std::string id = window->substr(0, window->find('\n'));
        EXPECT_EQ(XDoTool({"getwindowname", id}), "DOC-7.pdf \u2014 Lintor PDF viewer");
        // The key goes to the window with the focus, as a user's does; a window that is not
        // ready for it yet gets it again.
        for (int attempt = 0; attempt < 5 && !Gone(host); ++attempt) {
            if (doc_test::Zombies() > 0)
                break;
            XDoTool({"windowfocus", "--sync", id});
            XDoTool({"key", "--clearmodifiers", key});
            WaitUntil([&] { return Gone(host) || doc_test::Zombies() > 0; }, 3000);
        }
        // Ended, and reaped by the starter's event loop.
        EXPECT_TRUE(WaitUntil([&] { return Gone(host); }, 10000))
            << "the PDF host " << host << " is still there (a zombie: " << doc_test::Zombies()
            << ")";
        EXPECT_EQ(doc_test::Zombies(), 0);
        EXPECT_TRUE(doc_test::ChildrenRunning("pdfhost").empty());
    }
}

} // namespace
