// A loopback SFTP server of the test's own: sshd started as a child with its own configuration,
// host key and one authorized client key, serving only SFTP from a folder of its own. sshd runs
// as the user that logs in (as root: the ordinary test user, TestUser.h), so it needs no
// privilege-separation folder of the system's and touches no account.
#pragma once

#include "common/Process.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"
#include "tests/tools/TestUser.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace TestFiles {

class SshServer {
public:
    SshServer() {
        namespace fs = std::filesystem;
        uid_t uid = ::getuid();
        gid_t gid = ::getgid();
        if (uid == 0) {
            const auto user = OrdinaryUser();
            if (!user) {
                errors_ = "the ordinary test user is missing (run inside tests/services/run)";
                return;
            }
            user_ = user->name;
            as_user_ = *user;
            uid = user->uid;
            gid = user->gid;
        } else if (const passwd* pw = ::getpwuid(uid); pw != nullptr) {
            user_ = pw->pw_name;
        }
        fs::create_directory(Root());
        for (const char* key : {"host_key", "client_key", "other_key"}) {
            const ProgramRun made = RunProgram(
                {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", key, "-f", dir_.File(key)},
                dir_.File("keygen.err"));
            if (made.exit_code != 0) {
                errors_ = "ssh-keygen: " + made.err;
                return;
            }
        }
        WriteBytes(dir_.File("authorized_keys"), ReadAll(dir_.File("client_key.pub")));
        // sshd reads its files as the user it runs as; the client keys stay the test's.
        fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        for (const char* name : {"root", "host_key", "host_key.pub", "authorized_keys"})
            if (::chown(dir_.File(name).c_str(), uid, gid) != 0)
                errors_ = "chown failed";
        for (int attempt = 0; attempt < 5 && port_ == 0 && errors_.empty(); ++attempt)
            TryStart();
    }
    ~SshServer() { server_.Terminate(500); }
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    bool Started() const { return port_ != 0; }
    std::string Errors() const { return errors_ + ReadAll(dir_.File("sshd.log")); }
    int Port() const { return port_; }
    std::string User() const { return user_; }
    // The folder an SFTP session starts in (its "~"): what is uploaded lands below it.
    std::string Root() const { return dir_.File("root"); }
    // The private key the server accepts, and one it does not.
    std::string ClientKey() const { return dir_.File("client_key"); }
    std::string OtherKey() const { return dir_.File("other_key"); }
    // A known_hosts line for this server with its host key, or with another key.
    std::string KnownHostsLine() const {
        return HostPattern() + " " + ReadAll(dir_.File("host_key.pub"));
    }
    std::string WrongKnownHostsLine() const {
        return HostPattern() + " " + ReadAll(dir_.File("other_key.pub"));
    }
    // The host key's fingerprint as ssh-keygen shows it ("SHA256:...").
    std::string Fingerprint() const {
        ChildProcess run = SpawnProcess({"ssh-keygen", "-l", "-f", dir_.File("host_key.pub")},
                                        SpawnOptions{.output_file = dir_.File("fingerprint")});
        run.Wait(30000);
        const std::string text = ReadAll(dir_.File("fingerprint"));
        const size_t at = text.find("SHA256:");
        return at == std::string::npos ? std::string() : text.substr(at, text.find(' ', at) - at);
    }
    std::string Address() const { return "sftp://127.0.0.1:" + std::to_string(port_); }

private:
    std::string HostPattern() const { return "[127.0.0.1]:" + std::to_string(port_); }

    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        ::close(fd);
        return port;
    }

    // True once the server greets on the port.
    static bool Greets(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            char banner[8] = {};
            ok = ::recv(fd, banner, 4, MSG_WAITALL) == 4 && std::string(banner) == "SSH-";
        }
        ::close(fd);
        return ok;
    }

    void TryStart() {
        const int port = FreePort();
        const std::string config = dir_.File("sshd_config");
        WriteBytes(config, "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " +
                               dir_.File("host_key") +
                               "\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " +
                               dir_.File("authorized_keys") +
                               "\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
                               "KbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\n"
                               "ForceCommand internal-sftp -d " +
                               Root() + "\nLogLevel VERBOSE\n");
        std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-e", "-f", config};
        if (as_user_)
            argv = AsUser(*as_user_, argv);
        server_ = SpawnProcess(argv, SpawnOptions{.error_file = dir_.File("sshd.log")});
        for (int i = 0; i < 200; ++i) {
            if (Greets(port)) {
                port_ = port;
                return;
            }
            if (!server_.IsRunning())
                return; // the port was taken meanwhile: another one
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        server_.Terminate(500);
    }

    TempDir dir_;
    ChildProcess server_;
    std::optional<TestUser> as_user_;
    std::string user_;
    int port_ = 0;
    std::string errors_;
};

} // namespace TestFiles
