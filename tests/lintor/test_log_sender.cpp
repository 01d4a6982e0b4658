// Tests of the log sender: addresses, folders and remote names read and made safe, and real
// uploads to servers of the test's own (pyftpdlib for FTP and FTPS, sshd for SFTP): bytes that
// land whole, folders made, logins, host keys and certificates refused, servers that refuse or
// stall, local files that are no regular file, cancels, and a file that changes while it is sent.
#include "lintor/core/LogSender.h"
#include "tests/tools/FtpServer.h"
#include "tests/tools/SshServer.h"
#include "tests/tools/TestFiles.h"

#include <arpa/inet.h>
#include <chrono>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace LogSender;
using TestFiles::FtpServer;
using TestFiles::ReadAll;
using TestFiles::SshServer;
using TestFiles::TempDir;
using TestFiles::WriteBytes;
namespace fs = std::filesystem;

namespace {

// Bytes of every value, CR LF pairs among them: an upload that is not binary would change them.
std::string SomeBytes(size_t size) {
    // The fixed seed makes every run produce the same bytes, so a mismatch seen once can be
    // reproduced.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random() & 0xff);
    // A CR LF pair is planted every 997 bytes, and `i + 1 < size` keeps its second byte in range.
    // For 300 * 1024 bytes, i runs 0, 997, … 307076, which plants 309 pairs. For 10 bytes only the
    // pair at 0 fits, and for 0 or 1 bytes none does.
    for (size_t i = 0; i + 1 < size; i += 997) {
        bytes[i] = '\r';
        bytes[i + 1] = '\n';
    }
    return bytes;
}

// An environment variable set for the lifetime of the guard.
class EnvGuard {
public:
    // Keeps any earlier value before overwriting it, so the destructor can put it back.
    EnvGuard(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the value seen at construction, or removes the variable if there was none then.
    ~EnvGuard() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name passed in must outlive the guard; a string literal
    // does.
    const char* name_;
    // Empty means the variable was unset before the guard, which differs from one that was set to
    // an empty value.
    std::optional<std::string> old_;
};

// A loopback port that takes connections into its queue and never answers: a server that
// accepts and stalls.
class StallingPort {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back
    // which one. With a listen queue, a client's connect completes in the kernel, but nothing ever
    // calls accept or writes, so no greeting ever comes.
    StallingPort() {
        // SOCK_CLOEXEC keeps this socket out of any process the test starts.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The length is both an input and an output of getsockname.
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // Closing the socket stops the listening, so later connections to the port are refused.
    ~StallingPort() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port where nothing listens.
int RefusedPort() {
    // The port number is read while the socket listens and is returned after the destructor has
    // closed it.
    StallingPort closed;
    return closed.Port(); // closed again when the guard goes
}

// Everything one call to Send produced: its result, each progress call as a (sent, total) pair in
// call order, and the wall time it took.
struct Sent {
    Result result;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    double seconds = 0;
};

// Runs Send on the calling thread with a cancel flag that is never set. It times the call with
// steady_clock, so a change of the system clock cannot distort the seconds.
Sent SendNow(const Request& request) {
    Sent out;
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    out.result = Send(
        request, [&out](uint64_t sent, uint64_t total) { out.progress.emplace_back(sent, total); },
        cancel);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

// Every regular file under the folder, with its path below it.
std::vector<std::string> FilesUnder(const std::string& folder) {
    // Passing the error_code to the constructor turns a missing folder into an empty list instead
    // of an exception. Paths come back relative, as in "logs/2005/name".
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            files.push_back(fs::relative(it->path(), folder).string());
    return files;
}

// ---------------------------------------------------------------------------------------------
// Addresses, folders, names

TEST(LogSenderAddress, ReadsEveryFormAndRefusesWhatItCannotUse) {
    // When error is empty, the address must be accepted and every other field must match.
    // Otherwise only the refusal is checked: it must contain that fragment.
    struct Case {
        std::string address;
        Protocol protocol;
        std::string host;
        int port;
        std::vector<std::string> folder;
        bool absolute;
        std::string error; // a part of the refusal; empty: accepted
    } cases[] = {
        {"ftp.example.com", Protocol::Ftp, "ftp.example.com", 21, {}, false, ""},
        {"  example.com:2121  ", Protocol::Ftp, "example.com", 2121, {}, false, ""},
        {"FTP://h.example/pub/in/", Protocol::Ftp, "h.example", 21, {"pub", "in"}, false, ""},
        {"ftp://h/%2Fsrv/in", Protocol::Ftp, "h", 21, {"srv", "in"}, true, ""},
        {"ftp://h/a%20b/c%2Fd", Protocol::Ftp, "h", 21, {"a b", "c", "d"}, false, ""},
        {"ftps://h", Protocol::Ftps, "h", 21, {}, false, ""},
        {"Ftps://h:990/x", Protocol::Ftps, "h", 990, {"x"}, false, ""},
        {"sftp://h", Protocol::Sftp, "h", 22, {}, false, ""},
        {"sftp://h:2222/~/logs", Protocol::Sftp, "h", 2222, {"logs"}, false, ""},
        {"sftp://h/srv/logs", Protocol::Sftp, "h", 22, {"srv", "logs"}, true, ""},
        {"ftp://[::1]:2121/x", Protocol::Ftp, "[::1]", 2121, {"x"}, false, ""},
        {"", Protocol::Ftp, "", 0, {}, false, "Type the address"},
        {"   ", Protocol::Ftp, "", 0, {}, false, "Type the address"},
        {"http://h/x", Protocol::Ftp, "", 0, {}, false, "is not ftp://, ftps:// or sftp://"},
        {"scp://h", Protocol::Ftp, "", 0, {}, false, "is not ftp://, ftps:// or sftp://"},
        {"ftp://bob:hunter22@h", Protocol::Ftp, "", 0, {}, false, "holds a login or password"},
        {"sftp://bob@h", Protocol::Ftp, "", 0, {}, false, "holds a login or password"},
        {"ftp://h/x?y=1", Protocol::Ftp, "", 0, {}, false, "holds a query"},
        {"ftp://h/x#y", Protocol::Ftp, "", 0, {}, false, "holds a query"},
        {"ftp://h/a%0D%0ADELE%20b", Protocol::Ftp, "", 0, {}, false, "control character"},
        {"ftp://h\r\n/x", Protocol::Ftp, "", 0, {}, false, "control character"},
        {"ftp://h:99999", Protocol::Ftp, "", 0, {}, false, "cannot be read"},
        {"ftp://:21/x", Protocol::Ftp, "", 0, {}, false, "cannot be read"},
        {"ftp://h:0/x", Protocol::Ftp, "", 0, {}, false, "names no usable port"},
        {"http://bob:hunter22@h", Protocol::Ftp, "", 0, {}, false, "holds a login or password"},
        {"ftp://bob:hunter22@h:99999",
         Protocol::Ftp,
         "",
         0,
         {},
         false,
         "holds a login or password"},
    };
    for (const auto& c : cases) {
        Target target;
        std::string error;
        const bool ok = ParseAddress(c.address, target, error);
        // Refusals are checked for their fragment and for never echoing the password written in
        // the address. The last two cases pair a login with a wrong scheme or an out-of-range
        // port, and the login refusal must still be the one reported.
        if (!c.error.empty()) {
            EXPECT_FALSE(ok) << c.address;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.address << ": " << error;
            EXPECT_EQ(error.find("hunter22"), std::string::npos) << error;
            continue;
        }
        // In the accepted cases, a leading %2F makes the folder absolute, while ~ means the home
        // folder, which is relative. A %2F inside a segment splits it, so "c%2Fd" gives "c" and
        // "d", and an IPv6 host keeps its brackets.
        ASSERT_TRUE(ok) << c.address << ": " << error;
        EXPECT_EQ(target.protocol, c.protocol) << c.address;
        EXPECT_EQ(target.host, c.host) << c.address;
        EXPECT_EQ(target.port, c.port) << c.address;
        EXPECT_EQ(target.folder, c.folder) << c.address;
        EXPECT_EQ(target.absolute, c.absolute) << c.address;
    }
}

TEST(LogSenderAddress, OnlyPlainFtpSendsInTheClear) {
    const std::pair<std::string, bool> cases[] = {
        {"h.example", true},       {"h.example:2121", true}, {"ftp://h", true},
        {"FTP://h/x", true},       {"ftps://h", false},      {"sftp://h", false},
        {"SFTP://h:22/~/", false}, {"http://h", false},
    };
    for (const auto& [address, clear] : cases)
        EXPECT_EQ(SendsInClear(address), clear) << address;
}

// Folder rules traced by the cases: an empty folder leaves the address's folder alone, and a
// relative one is appended. Empty segments from "//" or a trailing slash are dropped. A leading
// "/" replaces the address folder and makes it absolute, and "~" replaces it with home-relative. A
// byte that is not UTF-8 is kept, while CR, LF or NUL refuse the folder.
TEST(LogSenderAddress, TheDirectoryIsAddedBelowTheAddressOrReplacesIt) {
    struct Case {
        std::string address;
        std::string folder;
        std::vector<std::string> names;
        bool absolute;
        bool ok;
    } cases[] = {
        {"ftp://h/pub", "", {"pub"}, false, true},
        {"ftp://h/pub", "in", {"pub", "in"}, false, true},
        {"ftp://h/pub", "a//b/", {"pub", "a", "b"}, false, true},
        {"ftp://h/pub", "/srv/in", {"srv", "in"}, true, true},
        {"ftp://h/%2Fsrv", "in", {"srv", "in"}, true, true},
        {"sftp://h/srv", "~/in", {"in"}, false, true},
        {"sftp://h/srv", "~", {}, false, true},
        {"ftp://h/pub", "caf\xe9 2005", {"pub", "caf\xe9 2005"}, false, true},
        {"ftp://h/pub", "in\r\nDELE x", {}, false, false},
        {"ftp://h/pub", std::string("in\0x", 4), {}, false, false},
    };
    for (const auto& c : cases) {
        Target target;
        std::string error;
        // Every address here is valid, so a failure would make the folder checks meaningless.
        ASSERT_TRUE(ParseAddress(c.address, target, error)) << error;
        const bool ok = AddFolder(target, c.folder, error);
        EXPECT_EQ(ok, c.ok) << c.folder;
        if (!ok) {
            EXPECT_NE(error.find("control character"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(target.folder, c.names) << c.folder;
        EXPECT_EQ(target.absolute, c.absolute) << c.folder;
    }
}

// RemoteName keeps only the last component. Control bytes, DEL, backslashes and bytes that are not
// valid UTF-8 each become "_", so "a\r\nDELE b" gives "a__DELE b". Valid UTF-8, '#', ';' and '%'
// pass through. A name of ".", ".." or nothing gives an empty result.
TEST(LogSenderAddress, TheRemoteNameIsTheBaseNameWithNothingThatLeavesTheFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"/srv/app/logs/LINTR-20050825.log", "LINTR-20050825.log"},
        {"LINTR-20050825.log", "LINTR-20050825.log"},
        {"/logs/caf\xc3\xa9 #1;type=a %41.log", "caf\xc3\xa9 #1;type=a %41.log"},
        {"/logs/caf\xe9.log", "caf_.log"},
        {"/logs/a\r\nDELE b", "a__DELE b"},
        {"/logs/a\\..\\b", "a_.._b"},
        {"/logs/tab\there\x7f", "tab_here_"},
        {"/logs/..", ""},
        {"/logs/.", ""},
        {"/logs/", ""},
        {"", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(RemoteName(path), name) << path;
}

// ---------------------------------------------------------------------------------------------
// Uploads to real servers

class LogSenderServers : public ::testing::Test {
protected:
    // A local file of `size` bytes under a name that holds a blank and a byte that is not UTF-8.
    std::string LocalFile(size_t size = 300 * 1024) {
        // The lone byte \xe9 is not UTF-8, so every remote name below ends in "caf_.log". Each
        // call writes the same local path again, overwriting the previous content.
        const std::string path = local_.File("LINTR-20050825 caf\xe9.log");
        WriteBytes(path, SomeBytes(size));
        return path;
    }
    // A plain FTP or FTPS request with the server's own login; the scheme picks FTP or FTPS.
    Request FtpRequest(const FtpServer& ftp, const std::string& scheme = "ftp") {
        Request r;
        r.address = ftp.Address(scheme);
        r.login = FtpServer::kUser;
        r.password = FtpServer::kPassword;
        r.timeout_seconds = 20;
        r.file = LocalFile();
        return r;
    }
    // The password is a filler here, since the login uses the server's client key. The known_hosts
    // file starts with a comment line before the server's own entry, so its reading has to pass
    // over comments to accept the host.
    Request SftpRequest(const SshServer& ssh) {
        Request r;
        r.address = ssh.Address();
        r.login = ssh.User();
        r.password = "not used";
        r.timeout_seconds = 20;
        r.file = LocalFile();
        r.known_hosts = local_.File("known_hosts");
        r.identity = ssh.ClientKey();
        WriteBytes(r.known_hosts, "# the test's own server\n" + ssh.KnownHostsLine());
        return r;
    }

    // Holds every local file and known_hosts file one test writes.
    TempDir local_;
};

// One upload per protocol and mode, each into a folder that does not yet exist on the server,
// followed by a second upload over an existing copy.
TEST_F(LogSenderServers, TheFileLandsWithTheSameBytesInTheFolderItMakes) {
    FtpServer ftp;
    ASSERT_TRUE(ftp.Started()) << ftp.Errors();
    FtpServer ftps(true);
    ASSERT_TRUE(ftps.Started()) << ftps.Errors();
    SshServer ssh;
    ASSERT_TRUE(ssh.Started()) << ssh.Errors();
    // Points curl at the test server's CA for the rest of this test, so the FTPS certificate
    // verifies. The refusal test sets no such guard and expects the certificate to be refused.
    EnvGuard ca("CURL_CA_BUNDLE", ftps.CaFile());

    const std::string name = "LINTR-20050825 caf_.log";
    struct Case {
        std::string what;
        Request request;
        std::string root;   // the server's folder
        std::string landed; // where the file must be, below it
        std::string remote; // what the result says
    } cases[] = {
        {"ftp passive", FtpRequest(ftp), ftp.Root(), "logs/2005/" + name,
         ftp.Address() + " as logs/2005/" + name},
        {"ftp active", FtpRequest(ftp), ftp.Root(), "active/" + name,
         ftp.Address() + " as /active/" + name},
        {"ftps passive", FtpRequest(ftps, "ftps"), ftps.Root(), "secure/logs/" + name,
         ftps.Address("ftps") + " as secure/logs/" + name},
        {"sftp", SftpRequest(ssh), ssh.Root(), "support/in/" + name,
         ssh.Address() + " as ~/support/in/" + name},
    };
    // The folders are set after the table is built because each Request comes from a helper. A
    // relative folder shows in the result as is ("logs/2005/…"). The absolute one keeps its
    // leading slash ("/active/…"), and on SFTP a relative folder is shown below "~/".
    cases[0].request.folder = "logs/2005";
    // Active mode: the server connects back to the client for the data.
    cases[1].request.passive = false;
    cases[1].request.folder = "/active";
    cases[2].request.folder = "secure/logs";
    cases[3].request.folder = "support/in";

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Sent sent = SendNow(c.request);
        EXPECT_TRUE(sent.result.sent) << sent.result.error;
        EXPECT_FALSE(sent.result.cancelled);
        EXPECT_EQ(sent.result.error, "");
        EXPECT_EQ(sent.result.remote, c.remote);
        // Reads the landed copy from the server's own disk, not through the protocol.
        const std::string landed = ReadAll(c.root + "/" + c.landed);
        EXPECT_EQ(landed.size(), 300u * 1024);
        EXPECT_TRUE(landed == ReadAll(c.request.file)) << "the bytes differ";
        ASSERT_FALSE(sent.progress.empty());
        // Progress must start at (0, 307200) and end at (307200, 307200), so the total is known
        // before any byte goes.
        EXPECT_EQ(sent.progress.front(), std::make_pair(uint64_t{0}, uint64_t{300 * 1024}));
        EXPECT_EQ(sent.progress.back(), std::make_pair(uint64_t{300 * 1024}, uint64_t{300 * 1024}));
    }
    // The same file again: the server's copy is replaced, not added to.
    const Sent again = SendNow(cases[0].request);
    // Sending the same file a second time must still succeed, and the copy must stay 307200 bytes,
    // not grow to twice that.
    EXPECT_TRUE(again.result.sent) << again.result.error;
    EXPECT_EQ(ReadAll(ftp.Root() + "/" + cases[0].landed).size(), 300u * 1024);
}

// Each case must fail with a message containing every listed fragment, never contain a password,
// and end well within the 20-second time-out.
TEST_F(LogSenderServers, RefusalsSayWhyAndNeverShowThePassword) {
    FtpServer ftp;
    ASSERT_TRUE(ftp.Started()) << ftp.Errors();
    FtpServer ftps(true);
    ASSERT_TRUE(ftps.Started()) << ftps.Errors();
    SshServer ssh;
    ASSERT_TRUE(ssh.Started()) << ssh.Errors();
    // An empty fingerprint would make the substring checks below pass trivially, since find("")
    // matches at 0.
    const std::string fingerprint = ssh.Fingerprint();
    ASSERT_FALSE(fingerprint.empty());
    // Used by both "port refused" cases: FTP and SFTP must report the refused connection alike.
    const int refused = RefusedPort();
    // Base path for the known_hosts variants written below: .empty, .missing (never written) and
    // .changed.
    const std::string kh = local_.File("known_hosts");

    struct Case {
        std::string what;
        Request request;
        std::vector<std::string> says;
    };
    std::vector<Case> cases;
    {
        Case c{"ftp wrong password", FtpRequest(ftp), {}};
        c.request.password = "Wrong-Pa55word";
        c.says = {"refused the login", ftp.Address()};
        cases.push_back(c);
    }
    {
        Case c{"sftp key not authorized", SftpRequest(ssh), {}};
        // The key is not authorized and the password is wrong too, so neither way of logging in
        // can succeed.
        c.request.identity = ssh.OtherKey();
        c.request.password = "Wrong-Pa55word";
        c.says = {"refused the login", ssh.Address()};
        cases.push_back(c);
    }
    {
        Case c{"sftp unknown host key", SftpRequest(ssh), {}};
        WriteBytes(kh + ".empty", "");
        c.request.known_hosts = kh + ".empty";
        // The message must name the file that was checked, the host and port, and the key's
        // fingerprint with its type.
        c.says = {"host key is not known", kh + ".empty",
                  "127.0.0.1 port " + std::to_string(ssh.Port()), fingerprint + " (ED25519)"};
        cases.push_back(c);
    }
    {
        Case c{"sftp no known hosts file", SftpRequest(ssh), {}};
        // A missing known_hosts file counts as an unknown host key, not as a read error.
        c.request.known_hosts = kh + ".missing";
        c.says = {"host key is not known", kh + ".missing", fingerprint};
        cases.push_back(c);
    }
    {
        Case c{"sftp changed host key", SftpRequest(ssh), {}};
        WriteBytes(kh + ".changed", ssh.WrongKnownHostsLine());
        c.request.known_hosts = kh + ".changed";
        c.says = {"host key has CHANGED", fingerprint, kh + ".changed"};
        cases.push_back(c);
    }
    {
        Case c{"sftp without login", SftpRequest(ssh), {}};
        // With no login, the request is refused with its own prompt.
        c.request.login = "";
        c.says = {"Type the login ID"};
        cases.push_back(c);
    }
    {
        // Without the CA guard, the test server's certificate cannot be verified.
        Case c{"ftps certificate not trusted", FtpRequest(ftps, "ftps"), {}};
        c.says = {"certificate is not trusted", ftps.Address("ftps")};
        cases.push_back(c);
    }
    {
        // An ftps request to a plain server must stop before any login or data, and say so.
        Case c{"ftps to a server without TLS", FtpRequest(ftp, "ftps"), {}};
        c.says = {"does not offer TLS", "nothing was sent in the clear"};
        cases.push_back(c);
    }
    {
        Case c{"port refused", FtpRequest(ftp), {}};
        // An address without a scheme is taken as ftp.
        c.request.address = "127.0.0.1:" + std::to_string(refused);
        c.says = {"nothing accepted the connection at 127.0.0.1 port " + std::to_string(refused)};
        cases.push_back(c);
    }
    {
        Case c{"sftp port refused", SftpRequest(ssh), {}};
        c.request.address = "sftp://127.0.0.1:" + std::to_string(refused) + "/in";
        c.says = {"nothing accepted the connection at 127.0.0.1 port " + std::to_string(refused),
                  "/in/LINTR-20050825 caf_.log"};
        cases.push_back(c);
    }
    {
        Case c{"unknown host", FtpRequest(ftp), {}};
        // The .invalid top-level name is reserved and never resolves. The shorter time-out keeps a
        // slow resolver under the 15-second limit below.
        c.request.address = "ftp://no-such-host.invalid/in";
        c.request.timeout_seconds = 5;
        // The message names the default port 21 and the relative remote path the file would have
        // had.
        c.says = {"no-such-host.invalid:21 as in/LINTR-20050825 caf_.log"};
        cases.push_back(c);
    }
    {
        Case c{"address with a password", FtpRequest(ftp), {}};
        c.request.address = "ftp://support:" + std::string(FtpServer::kPassword) +
                            "@127.0.0.1:" + std::to_string(ftp.Port());
        c.says = {"holds a login or password"};
        cases.push_back(c);
    }
    // Checked only with curl releases before 8.0.0, where active FTPS is expected to be refused
    // with this message.
    if (curl_version_info(CURLVERSION_NOW)->version_num < 0x080000) {
        Case c{"ftps active", FtpRequest(ftps, "ftps"), {}};
        c.request.passive = false;
        c.says = {"Passive connection only"};
        cases.push_back(c);
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Sent sent = SendNow(c.request);
        EXPECT_FALSE(sent.result.sent);
        EXPECT_FALSE(sent.result.cancelled);
        for (const auto& part : c.says)
            EXPECT_NE(sent.result.error.find(part), std::string::npos)
                << "no \"" << part << "\" in: " << sent.result.error;
        // Neither the request's password nor the server's real one may appear, whichever case
        // supplied it.
        EXPECT_EQ(sent.result.error.find(c.request.password), std::string::npos)
            << sent.result.error;
        EXPECT_EQ(sent.result.error.find(FtpServer::kPassword), std::string::npos)
            << sent.result.error;
        // Refusals must come from the server's answer, not from waiting out the 20-second
        // time-out.
        EXPECT_LT(sent.seconds, 15) << sent.result.error;
    }
    // No refused case may leave even a partial file on any server.
    EXPECT_EQ(FilesUnder(ftp.Root()), std::vector<std::string>{}) << "nothing landed";
    EXPECT_EQ(FilesUnder(ftps.Root()), std::vector<std::string>{});
    EXPECT_EQ(FilesUnder(ssh.Root()), std::vector<std::string>{});
}

// Each scheme meets a port that accepts the TCP connection but never greets. The message must
// count the one-second limit in the singular, and the whole attempt must end within 8 seconds.
TEST_F(LogSenderServers, AServerThatAcceptsAndStallsTimesOut) {
    StallingPort stall;
    const std::string port = std::to_string(stall.Port());
    for (const std::string scheme : {"ftp", "ftps", "sftp"}) {
        SCOPED_TRACE(scheme);
        Request r;
        r.address = scheme + "://127.0.0.1:" + port;
        r.login = "support";
        r.password = "Pa55word";
        r.timeout_seconds = 1;
        r.file = LocalFile(1000);
        // A known_hosts path is given so the SFTP case fails on the stall, not on missing
        // settings.
        r.known_hosts = local_.File("known_hosts");
        const Sent sent = SendNow(r);
        EXPECT_FALSE(sent.result.sent);
        EXPECT_NE(sent.result.error.find("127.0.0.1 port " + port +
                                         " did not answer within 1 "
                                         "second."),
                  std::string::npos)
            << sent.result.error;
        EXPECT_LT(sent.seconds, 8);
    }
}

// Each path must be refused before any connection. The server stalls and the time-out is 0, so
// reaching it would hold the send far past the 5-second limit.
TEST_F(LogSenderServers, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    const std::string regular = LocalFile(10);
    const std::string fifo = local_.File("fifo.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = local_.File("link.log");
    // A link to a regular file is still refused, so the type check must look at the link itself,
    // not its target.
    fs::create_symlink(regular, link);
    const std::string folder = local_.File("folder.log");
    fs::create_directory(folder);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, " is a FIFO: only a regular file is sent."},
        {link, " is a link: only a regular file is sent."},
        {folder, " is a folder: only a regular file is sent."},
        {"/dev/null", " is a device or socket: only a regular file is sent."},
        {local_.File("missing.log"), " cannot be read: No such file or directory."},
    };
    // A server that would hold the sending if it got that far.
    StallingPort stall;
    for (const auto& [path, says] : cases) {
        Request r;
        r.address = "ftp://127.0.0.1:" + std::to_string(stall.Port());
        // A time-out of 0 means no time limit, as the cancel test below relies on.
        r.timeout_seconds = 0;
        r.file = path;
        const Sent sent = SendNow(r);
        EXPECT_FALSE(sent.result.sent);
        // The whole message is compared, not just a fragment.
        EXPECT_EQ(sent.result.error, "The file " + path + says);
        EXPECT_LT(sent.seconds, 5) << path;
    }
}

TEST_F(LogSenderServers, ACancelStopsASendingMidwayAndAStalledOne) {
    FtpServer ftp;
    ASSERT_TRUE(ftp.Started()) << ftp.Errors();
    // Midway: the cancel comes once bytes are on their way.
    Request r = FtpRequest(ftp);
    // 8 MiB gives many progress calls, so the cancel lands while bytes are still on their way.
    r.file = LocalFile(8 * 1024 * 1024);
    std::atomic<bool> cancel{false};
    uint64_t last = 0;
    // The flag is set from inside the progress callback on the first call that reports bytes sent;
    // last keeps the final count reported.
    Result result = Send(
        r,
        [&](uint64_t sent, uint64_t) {
            last = sent;
            if (sent > 0)
                cancel = true;
        },
        cancel);
    EXPECT_FALSE(result.sent);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.error, "Sending was stopped.");
    // Fewer bytes than the file holds shows the upload stopped early and did not run to the end.
    EXPECT_LT(last, 8u * 1024 * 1024);

    // Stalled, with no time-out of its own: only the job's Cancel ends it.
    StallingPort stall;
    for (const std::string scheme : {"ftp", "sftp"}) {
        SCOPED_TRACE(scheme);
        // A copy of the request above keeps its file and login; only the address and time-out
        // change.
        Request stalled = r;
        stalled.address = scheme + "://127.0.0.1:" + std::to_string(stall.Port());
        // No time-out, so only Cancel can end the stalled attempt.
        stalled.timeout_seconds = 0;
        stalled.known_hosts = local_.File("known_hosts");
        std::mutex mutex;
        std::optional<Result> done;
        // The job runs in the background and reports through the callback from another thread, so
        // done is written and read under the mutex. The empty second argument gives it no progress
        // callback.
        Job job(stalled, {}, [&](const Result& end) {
            std::lock_guard lock(mutex);
            done = end;
        });
        // Still running after half a second shows the stall holds and the job would not end by
        // itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(job.Finished());
        const auto start = std::chrono::steady_clock::now();
        job.Cancel();
        // Polls for up to 5 seconds, but the check below asks that the cancel take effect within
        // 2.
        while (!job.Finished() &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(job.Finished());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // The lock orders this read after the callback's write.
        std::lock_guard lock(mutex);
        ASSERT_TRUE(done.has_value());
        EXPECT_TRUE(done->cancelled);
    }

    // A job dropped while it runs is stopped, and its end still reported.
    bool reported = false;
    {
        Request stalled = r;
        stalled.address = "ftp://127.0.0.1:" + std::to_string(stall.Port());
        stalled.timeout_seconds = 0;
        // The job is destroyed at the end of this block while still stalled. reported is read
        // right after, so the destructor must stop the send and run the callback before it
        // returns.
        Job job(stalled, {}, [&](const Result& end) { reported = end.cancelled; });
    }
    EXPECT_TRUE(reported);
}

TEST_F(LogSenderServers, AFileThatChangesWhileItIsSent) {
    FtpServer ftp;
    ASSERT_TRUE(ftp.Started()) << ftp.Errors();
    const size_t size = 4 * 1024 * 1024;
    const std::string name = "LINTR-20050825 caf_.log";

    // Today's log grows while it is sent: the bytes it had when the sending began arrive.
    Request grows = FtpRequest(ftp);
    grows.file = LocalFile(size);
    // A copy of the content before sending: the server must end up with exactly these bytes, not
    // the appended line.
    const std::string before = ReadAll(grows.file);
    std::atomic<bool> cancel{false};
    bool appended = false;
    Result result = Send(
        grows,
        [&](uint64_t sent, uint64_t) {
            // Appends once, on the first call that reports bytes sent, so the file grows
            // mid-upload.
            if (sent > 0 && !appended) {
                appended = true;
                // The temporary stream is flushed and closed at the end of this statement.
                std::ofstream(grows.file, std::ios::app | std::ios::binary) << "a new line\r\n";
            }
        },
        cancel);
    EXPECT_TRUE(result.sent) << result.error;
    EXPECT_TRUE(appended);
    EXPECT_TRUE(ReadAll(ftp.Root() + "/" + name) == before);

    // Cut short while it is sent: a failure, never a part reported as sent.
    Request shrinks = FtpRequest(ftp);
    // LocalFile writes the same path again with fresh content, and the remote name is the same as
    // in the first upload.
    shrinks.file = LocalFile(size);
    bool cut = false;
    result = Send(
        shrinks,
        [&](uint64_t sent, uint64_t) {
            if (sent > 0 && !cut) {
                cut = true;
                // Truncating to 0 after the first bytes must turn the upload into a failure, even
                // though some bytes already reached the server.
                if (::truncate(shrinks.file.c_str(), 0) != 0)
                    ADD_FAILURE() << "truncate";
            }
        },
        cancel);
    EXPECT_TRUE(cut);
    EXPECT_FALSE(result.sent);
    EXPECT_NE(result.error.find("the file became shorter while it was sent"), std::string::npos)
        << result.error;
}

} // namespace
