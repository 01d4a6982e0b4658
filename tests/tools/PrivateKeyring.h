// A desktop keyring of a test's own: gnome-keyring-daemon's Secret Service, unlocked with a known
// password, keeping its keyrings in a temporary home, on a session bus of its own or on the one
// given. `secret-tool` is the independent client that looks at what it holds.
#pragma once

#include "common/Process.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TestFiles {

class PrivateKeyring {
public:
    // The keyring's own unlock password (it guards nothing but the test's temporary keyring).
    static constexpr const char* kUnlockPassword = "test-keyring-unlock";

    // With an empty address a dbus-daemon of its own is started for the keyring.
    explicit PrivateKeyring(const std::string& bus_address = "") : bus_address_(bus_address) {
        Start();
    }
    ~PrivateKeyring() {
        if (daemon_.Held()) {
            ::kill(daemon_.Pid(), SIGCONT);
            daemon_.Terminate(2000);
        }
        if (bus_.Held())
            bus_.Terminate(2000);
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Empty when the keyring serves; else what did not start.
    const std::string& Error() const { return error_; }
    const std::string& BusAddress() const { return bus_address_; }

    // The secret of the item with these attributes, through secret-tool; nullopt when none.
    std::optional<std::string> Lookup(const std::vector<std::string>& attributes) const {
        std::vector<std::string> argv = {"secret-tool", "lookup"};
        argv.insert(argv.end(), attributes.begin(), attributes.end());
        const Output out = Run(argv);
        if (out.exit_code != 0)
            return std::nullopt;
        return out.out;
    }
    // What secret-tool shows of every item with these attributes: labels, attributes, secrets.
    std::string Describe(const std::vector<std::string>& attributes) const {
        std::vector<std::string> argv = {"secret-tool", "search", "--all"};
        argv.insert(argv.end(), attributes.begin(), attributes.end());
        const Output out = Run(argv);
        return out.out + out.err;
    }
    // Stores an item as another program would.
    bool Store(const std::string& label, const std::vector<std::string>& attributes,
               const std::string& secret) const {
        // A shell only to feed the secret on standard input; every value is an argument.
        std::vector<std::string> argv = {
            "/bin/sh",
            "-c",
            "s=$1; l=$2; shift 2; printf %s \"$s\" | exec secret-tool store --label=\"$l\" \"$@\"",
            "sh",
            secret,
            label};
        argv.insert(argv.end(), attributes.begin(), attributes.end());
        return Run(argv).exit_code == 0;
    }
    // Locks the login keyring: reading or writing it then needs a prompt, which no display
    // can show, so the user's answer is "dismissed".
    bool Lock() const {
        return Run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                    "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                    "array:objpath:/org/freedesktop/secrets/collection/login"})
                   .exit_code == 0;
    }
    // Stops the keyring's process (it keeps its bus name but answers nothing), and lets it go on.
    void Pause() const { ::kill(daemon_.Pid(), SIGSTOP); }
    void Resume() const { ::kill(daemon_.Pid(), SIGCONT); }

    // True while the bus has an owner of the Secret Service's name.
    bool NameOwned() const {
        return Run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                    "string:org.freedesktop.secrets"})
                   .out.find("boolean true") != std::string::npos;
    }

private:
    struct Output {
        int exit_code = -1;
        std::string out, err;
    };
    Output Run(const std::vector<std::string>& command) const {
        std::vector<std::string> argv = {
            "/usr/bin/env",    "-u",
            "DISPLAY",         "-u",
            "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + bus_address_};
        argv.insert(argv.end(), command.begin(), command.end());
        ChildProcess child = SpawnProcess(argv, SpawnOptions{.error_file = dir_.File("run.err"),
                                                             .output_file = dir_.File("run.out")});
        Output out;
        if (child.Wait(30000)) {
            const int status = child.ExitStatus();
            out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            child.Terminate(500);
        }
        out.out = ReadAll(dir_.File("run.out"));
        out.err = ReadAll(dir_.File("run.err"));
        return out;
    }

    static bool IsSocket(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }

    void Start() {
        using namespace std::chrono_literals;
        const auto wait = [](const auto& ready, std::chrono::milliseconds limit) {
            const auto end = std::chrono::steady_clock::now() + limit;
            while (!ready()) {
                if (std::chrono::steady_clock::now() >= end)
                    return ready();
                std::this_thread::sleep_for(50ms);
            }
            return true;
        };
        if (bus_address_.empty()) {
            // No display for the prompts the bus could start: a locked keyring's prompt fails at
            // once, as a dismissed one. No services started on demand either.
            const std::string socket = dir_.File("bus");
            const std::string config = dir_.File("bus.conf");
            WriteBytes(config, PrivateBusConfig(socket));
            bus_ = SpawnProcess({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                 "dbus-daemon", "--config-file=" + config, "--nofork"},
                                SpawnOptions{.error_file = dir_.File("bus.err")});
            if (!wait([&] { return IsSocket(socket) || !bus_.IsRunning(); }, 10000ms) ||
                !IsSocket(socket)) {
                error_ = "dbus-daemon did not start: " + ReadAll(dir_.File("bus.err"));
                return;
            }
            bus_address_ = "unix:path=" + socket;
        }
        const std::string home = dir_.File("home");
        const std::string runtime = dir_.File("runtime");
        ::mkdir(home.c_str(), 0700);
        ::mkdir(runtime.c_str(), 0700);
        const std::string password_file = dir_.File("unlock");
        WriteBytes(password_file, kUnlockPassword);
        // --unlock reads the password on standard input: a shell only to redirect it.
        daemon_ = SpawnProcess(
            {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home,
             "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CONFIG_HOME=" + home + "/.config",
             "XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "/bin/sh",
             "-c", "exec gnome-keyring-daemon --foreground --components=secrets --unlock < \"$1\"",
             "sh", password_file},
            SpawnOptions{.error_file = dir_.File("keyring.err"),
                         .output_file = dir_.File("keyring.out")});
        // Ready once it stores an item (the login keyring made, unlocked and the default).
        const std::vector<std::string> probe = {"lintor-test-probe", "1"};
        if (!wait([&] { return Store("probe", probe, "probe") || !daemon_.IsRunning(); },
                  20000ms) ||
            !daemon_.IsRunning()) {
            error_ = "gnome-keyring-daemon did not serve (scripts/install-deps installs it): " +
                     ReadAll(dir_.File("keyring.err"));
            return;
        }
        std::vector<std::string> clear = {"secret-tool", "clear"};
        clear.insert(clear.end(), probe.begin(), probe.end());
        Run(clear);
    }

    TempDir dir_;
    std::string bus_address_;
    std::string error_;
    ChildProcess bus_;
    ChildProcess daemon_;
};

} // namespace TestFiles
