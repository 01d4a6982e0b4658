// An X server of the test's own (Xvfb) on a free display number, for tests that need a real
// desktop display: its name, or none when it did not start.
#pragma once

#include "common/Process.h"
#include "tests/tools/EventLoopWait.h"

#include <filesystem>
#include <string>
#include <unistd.h>

class VirtualDisplay {
public:
    VirtualDisplay() {
        for (int n = 40 + ::getpid() % 300, tries = 0; tries < 20; ++n, ++tries) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists(socket) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            server_ = SpawnProcess({"Xvfb", ":" + std::to_string(n), "-nolisten", "tcp", "-screen",
                                    "0", "1024x768x24"},
                                   SpawnOptions{.error_file = "/dev/null"});
            if (!server_.Held())
                return;
            if (::WaitUntil([&] { return std::filesystem::exists(socket) || !server_.IsRunning(); },
                            10000) &&
                server_.IsRunning()) {
                name_ = ":" + std::to_string(n);
                return;
            }
            server_.Terminate();
        }
    }
    ~VirtualDisplay() {
        if (server_.Held())
            server_.Terminate();
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& Name() const { return name_; }

private:
    ChildProcess server_;
    std::string name_;
};
