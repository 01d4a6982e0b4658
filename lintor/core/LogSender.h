// Sending one file (a log file, to support) to a server by FTP, FTPS or SFTP through libcurl: the
// address read, the remote name made safe, the transfer with progress, a cancel and a failure
// text that says why; Job runs it on a thread of its own so a window stays responsive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace LogSender {

// ftp:// (and an address without scheme): plain FTP, the password and the file in the clear.
// ftps://: FTP on the same port with TLS required on the login and the data (explicit TLS).
// sftp://: SSH file transfer; the server's host key must be in the known hosts file.
enum class Protocol { Ftp, Ftps, Sftp };

// Where a file goes on the server: the protocol, host and port, and the folder.
struct Target {
    Protocol protocol = Protocol::Ftp;
    std::string host; // as the address names it; an IPv6 address in brackets
    int port = 0;     // the protocol's own port when the address names none (21, 22)
    // The folder: its names in order; absolute starts at the server's "/", otherwise at the
    // login's folder (FTP) or home folder (SFTP).
    std::vector<std::string> folder;
    bool absolute = false;
};

// Reads an address: "host", "host:port" or "scheme://host[:port][/folder]" with the scheme
// ftp, ftps or sftp (any letter case). An address that carries a login or password, a query or
// a fragment, a control character or another scheme is refused: false, and `error` says why.
bool ParseAddress(const std::string& address, Target& target, std::string& error);

// Adds the Directory box's folder to the address's: a folder beginning with "/" replaces it and
// starts at the server's root, any other is added below it. Empty names ("a//b", a trailing
// "/") are dropped. False with `error` when the folder holds a control character.
bool AddFolder(Target& target, const std::string& folder, std::string& error);

// True when the address sends the login, the password and the file unencrypted (plain FTP).
bool SendsInClear(const std::string& address);

// The name the file gets on the server: the local file's own name (the part after the last
// "/"), with every byte that could end the name, start a command or reach another folder
// ("/", "\", control characters) and every byte that is not UTF-8 made "_". Empty when nothing
// usable is left ("", ".", "..").
std::string RemoteName(const std::string& local_path);

struct Request {
    std::string address;
    std::string login;    // empty: anonymous (FTP only)
    std::string password; // never written to a message or the log
    std::string folder;   // the Directory box
    // The longest the server may keep the transfer waiting: to connect, to answer, or with no
    // byte moving. 0: no bound of its own (Cancel ends it).
    int timeout_seconds = 10;
    bool passive = true; // FTP and FTPS: the data connection is made by the client
    std::string file;    // the local file: a regular file, not a link
    // SFTP: the host keys accepted (OpenSSH known_hosts format), and the private key offered
    // before the password (empty: none).
    std::string known_hosts;
    std::string identity;
};

// The user's known hosts file, ~/.ssh/known_hosts.
std::string DefaultKnownHosts();
// The user's private key that SFTP offers: the first of ~/.ssh/id_ed25519, id_ecdsa and id_rsa
// that exists; empty when none does.
std::string DefaultIdentity();

struct Result {
    bool sent = false;
    bool cancelled = false;
    // Where the file went (or was to go): "ftp://host:port as folder/name", the folder as the
    // server reads it ("/srv/in" from the root, "in" from the login's folder, "~/in" from the
    // SFTP home folder); never with a login or password.
    std::string remote;
    std::string error; // why it was not sent; never holds the password
};

// Bytes sent so far of the total (the file's size when the sending began).
using Progress = std::function<void(uint64_t sent, uint64_t total)>;

// Sends the file on the calling thread; returns when it is sent, has failed, or once `cancel`
// is set (within a tenth of a second). The file's size is taken when it is opened: bytes
// written to it later (today's log grows while it is sent) are not sent.
Result Send(const Request& request, const Progress& progress, const std::atomic<bool>& cancel);

// One sending on a thread of its own. Both callbacks run on that thread: `progress` while it
// runs, `done` once at the end.
class Job {
public:
    using Done = std::function<void(const Result& result)>;
    Job(Request request, Progress progress, Done done);
    // Cancels the sending and waits for its thread.
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    void Cancel() { cancel_ = true; }
    bool Finished() const { return finished_; }

private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

} // namespace LogSender
