// Sending one file to a server by FTP, FTPS or SFTP through libcurl, with progress and a cancel.
#include "lintor/core/LogSender.h"

#include "common/Convert.h"
#include "common/MInfCommon.h"
#include "transfer/MyMInfHTTP.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace LogSender {

namespace {

// How often the loop looks at the cancel flag while libcurl waits on the network.
constexpr int kPollMs = 100;

// Bytes below 0x20 and DEL count as control characters; bytes of 0x80 and above, as in UTF-8,
// pass.
bool HasControl(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

std::string Trim(const std::string& text) {
    // Only blanks and tabs are trimmed; any other whitespace is left for HasControl to refuse.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitNames(std::string_view path) {
    std::vector<std::string> names;
    size_t start = 0;
    // The <= lets the part after the last slash be read; empty parts from leading, doubled or
    // trailing slashes are dropped, so "/a//b/" gives {"a","b"}.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Percent-encodes every byte but the unreserved ones, so a name reaches the server as one name:
// no "/" splits it, no ";type=" or "%" is read into it.
std::string Encode(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            // Each other byte becomes '%' and two capital hex digits, so a blank is "%20" and a
            // '/' is "%2F".
            out += kHex[b >> 4];
            out += kHex[b & 0x0f];
        }
    }
    return out;
}

// Each folder gets a trailing '/' and the file name is added last: {"in","x"} with "a.log" gives
// "in/x/a.log".
std::string Join(const std::vector<std::string>& names, const std::string& last) {
    std::string out;
    for (const auto& name : names)
        out += name + "/";
    return out + last;
}

// Ftp, and any value outside the enum, gives "ftp".
std::string SchemeText(Protocol protocol) {
    switch (protocol) {
    case Protocol::Ftps:
        return "ftps";
    case Protocol::Sftp:
        return "sftp";
    case Protocol::Ftp:
        break;
    }
    return "ftp";
}

std::string ServerText(const Target& target) {
    // Used only in messages; the port is always shown, including a default one.
    return SchemeText(target.protocol) + "://" + target.host + ":" + std::to_string(target.port);
}

// The path as the messages show it: "/a/b/name", "a/b/name" (FTP, from the login's folder) or
// "~/a/b/name" (SFTP, from the home folder).
std::string PathText(const Target& target, const std::string& name) {
    const std::string path = Join(target.folder, name);
    if (target.absolute)
        return "/" + path;
    // A relative FTP path has no leading marker.
    return target.protocol == Protocol::Sftp ? "~/" + path : path;
}

// The URL libcurl is given: FTP's "%2F" marks a path from the root, SFTP's "/~/" one from home.
std::string UrlOf(const Target& target, const std::string& name) {
    std::vector<std::string> encoded;
    for (const auto& folder : target.folder)
        encoded.push_back(Encode(folder));
    // Folders and name are each encoded, but the '/' between them is not, so the server still sees
    // separate folders.
    std::string path = Join(encoded, Encode(name));
    if (target.protocol == Protocol::Sftp)
        path = (target.absolute ? "/" : "/~/") + path;
    else
        path = (target.absolute ? "/%2F" : "/") + path;
    return (target.protocol == Protocol::Sftp ? "sftp://" : "ftp://") + target.host + ":" +
           std::to_string(target.port) + path;
}

std::string HomeFolder() {
    // HOME wins when set and not empty; otherwise the password database entry is used, and "" when
    // neither gives one.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return {};
}

void EnsureCurlInit() {
    static std::once_flag once;
    // call_once runs the global init once, even when several Jobs start sends on separate threads
    // at the same time; the cleanup is registered for process exit.
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        std::atexit(curl_global_cleanup);
    });
}

// The text a refused local file gets: what it is, or why it cannot be opened.
std::string LocalFileProblem(const std::string& path, int open_errno) {
    struct stat st {};
    // lstat looks at the path without following links, to say what it is; when even that fails,
    // lstat's own errno is shown.
    if (::lstat(path.c_str(), &st) != 0)
        return "The file " + path + " cannot be read: " + std::strerror(errno) + ".";
    const char* what = nullptr;
    if (S_ISLNK(st.st_mode))
        what = "a link";
    else if (S_ISDIR(st.st_mode))
        what = "a folder";
    else if (S_ISFIFO(st.st_mode))
        what = "a FIFO";
    else if (!S_ISREG(st.st_mode))
        what = "a device or socket";
    if (what != nullptr)
        return std::string("The file ") + path + " is " + what + ": only a regular file is sent.";
    // A regular file that failed to open is reported with the errno from the open, which was
    // passed in before lstat could overwrite errno.
    return "The file " + path + " cannot be read: " + std::strerror(open_errno) + ".";
}

std::string KeyTypeText(curl_khtype type) {
    switch (type) {
    case CURLKHTYPE_RSA1:
    case CURLKHTYPE_RSA:
        return "RSA";
    case CURLKHTYPE_DSS:
        return "DSA";
    case CURLKHTYPE_ECDSA:
        return "ECDSA";
    case CURLKHTYPE_ED25519:
        return "ED25519";
    default:
        return "unknown type";
    }
}

// The key's fingerprint as ssh shows it: "SHA256:" and the unpadded base64 of its hash.
std::string Fingerprint(const curl_khkey& key) {
    // libcurl gives the key either raw with its length or as base64 text with len 0; both are
    // turned into raw bytes before hashing.
    QByteArray blob = key.len > 0 ? QByteArray(key.key, static_cast<qsizetype>(key.len))
                                  : QByteArray::fromBase64(QByteArray(key.key));
    const QByteArray hash = QCryptographicHash::hash(blob, QCryptographicHash::Sha256);
    // OmitTrailingEquals drops the "=" padding, as ssh prints it.
    return "SHA256:" + hash.toBase64(QByteArray::OmitTrailingEquals).toStdString() + " (" +
           KeyTypeText(key.keytype) + ")";
}

// What one sending holds while libcurl runs it; the callbacks read and fill it.
struct Transfer {
    int fd = -1;
    // Fixed when the file is opened: bytes appended later are not sent, and ReadCallback stops at
    // this count.
    uint64_t size = 0;  // what is sent: the file's size when it was opened
    uint64_t read = 0;  // read from the file so far
    int read_errno = 0; // a failed read
    // Set when the file ran out before size bytes were read.
    bool shrank = false;
    const std::atomic<bool>* cancel = nullptr;
    const Progress* progress = nullptr;
    // UINT64_MAX means nothing has been reported yet, so the first callback always reports,
    // including a count of 0.
    uint64_t reported = UINT64_MAX;
    // SFTP: why the host key was refused, and the key the server offered.
    curl_khmatch key_match = CURLKHMATCH_OK;
    std::string offered_key;

    ~Transfer() {
        if (fd >= 0)
            ::close(fd);
    }
};

size_t ReadCallback(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Cancel is checked here too, so it takes effect in the middle of the upload and not only
    // between poll rounds; the abort surfaces as CURLE_ABORTED_BY_CALLBACK.
    if (*t->cancel)
        return CURL_READFUNC_ABORT;
    const uint64_t left = t->size - t->read;
    // Reads at most what libcurl's buffer holds and what is left of size.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, size * count));
    // Returning 0 ends the upload once size bytes have been read.
    if (want == 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(t->fd, buffer, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        t->read_errno = errno;
        return CURL_READFUNC_ABORT;
    }
    if (n == 0) {
        // The file was cut shorter while it was sent: what is on the server would be a part.
        t->shrank = true;
        return CURL_READFUNC_ABORT;
    }
    t->read += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
}

int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(user);
    // A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which Run treats as a
    // cancel.
    if (*t->cancel)
        return 1;
    const auto now = static_cast<uint64_t>(sent);
    // Only a changed count is reported, and only when a progress function was given.
    if (now != t->reported && *t->progress) {
        t->reported = now;
        (*t->progress)(now, t->size);
    }
    return 0;
}

int KeyCallback(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* user) {
    // A key that matches the known hosts file passes; every other match result rejects the
    // connection and leaves key_match and offered_key for Reason to explain.
    if (match == CURLKHMATCH_OK)
        return CURLKHSTAT_FINE;
    auto* t = static_cast<Transfer*>(user);
    t->key_match = match;
    if (found != nullptr)
        t->offered_key = Fingerprint(*found);
    return CURLKHSTAT_REJECT;
}

struct EasyHandle {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    bool added = false;
    // The easy handle is taken out of the multi handle before either is cleaned up; added records
    // whether it was ever put in.
    ~EasyHandle() {
        if (added)
            curl_multi_remove_handle(multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }
};

template <typename T> void Set(CURL* easy, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(easy, option, value);
    // A setting that this libcurl build refuses throws, and Send turns the exception into the
    // result's error.
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("libcurl refused a setting: ") +
                                 curl_easy_strerror(rc));
}

// Why libcurl's result means the file was not sent, in the user's words.
std::string Reason(CURLcode rc, const Target& target, const Request& request, const Transfer& t) {
    const std::string where = target.host + " port " + std::to_string(target.port);
    switch (rc) {
    case CURLE_LOGIN_DENIED:
        return "the server refused the login (check the login ID and password)";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "the host " + target.host + " was not found";
    case CURLE_COULDNT_CONNECT:
        return "nothing accepted the connection at " + where;
    case CURLE_OPERATION_TIMEDOUT:
        // A request without a timeout of its own has no number to show.
        if (request.timeout_seconds <= 0)
            return where + " did not answer in time";
        return where + " did not answer within " + std::to_string(request.timeout_seconds) +
               (request.timeout_seconds == 1 ? " second" : " seconds");
    case CURLE_PEER_FAILED_VERIFICATION:
        if (target.protocol != Protocol::Sftp)
            return "the server's certificate is not trusted (it is checked against the "
                   "system's certificates, or those of the file CURL_CA_BUNDLE or SSL_CERT_FILE "
                   "names)";
        // Only a mismatch with a stored key gets the changed-key warning; every other rejection is
        // told as an unknown key.
        if (t.key_match == CURLKHMATCH_MISMATCH)
            return "its host key has CHANGED: the key it offers, " + t.offered_key +
                   ", is not the one " + request.known_hosts +
                   " holds for it, so another machine may be answering in its place. Nothing "
                   "was sent";
        return "its host key is not known: " + request.known_hosts + " holds no key for " + where +
               ". Check the key it offers, " + t.offered_key +
               ", with the server's administrator and add it to that file (connecting once "
               "with ssh asks and adds it)";
    case CURLE_USE_SSL_FAILED:
        return "the server does not offer TLS, so nothing was sent in the clear";
    case CURLE_SSL_CONNECT_ERROR:
        return "the secure connection could not be made";
    case CURLE_REMOTE_ACCESS_DENIED:
        return "the server refused access to the folder or the file";
    case CURLE_UPLOAD_FAILED:
        return "the server refused the file";
    case CURLE_REMOTE_DISK_FULL:
        return "the server's disk is full";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return "the connection broke off";
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        // A read abort is explained from the Transfer's flags; with neither set, as after a
        // cancel, libcurl's own text is used.
        if (t.shrank)
            return "the file became shorter while it was sent";
        if (t.read_errno != 0)
            return std::string("the file could not be read: ") + std::strerror(t.read_errno);
        break;
    default:
        break;
    }
    return curl_easy_strerror(rc);
}

// The text without the password, on one line.
std::string Scrub(std::string text, const std::string& password) {
    // Every occurrence is replaced; the search resumes 4 characters after the start, past the
    // "****" just written. With password "pw", "a pw b pw" becomes "a **** b ****".
    if (!password.empty())
        for (size_t at = text.find(password); at != std::string::npos;
             at = text.find(password, at + 4))
            text.replace(at, password.size(), "****");
    return MInfCommon::OneLine(text);
}

Result Run(const Request& request, const Progress& progress, const std::atomic<bool>& cancel) {
    Result result;
    Target target;
    std::string error;
    // The address is parsed first, and then the request's folder is applied on top of the
    // address's folder.
    if (!ParseAddress(request.address, target, error) ||
        !AddFolder(target, request.folder, error)) {
        result.error = error;
        return result;
    }
    const std::string name = RemoteName(request.file);
    // Filled before the checks below, so every later failure can still say where the file was
    // going.
    result.remote = ServerText(target) + " as " + PathText(target, name);
    if (name.empty()) {
        result.error = "The file " + request.file + " has no name to give it on the server.";
        return result;
    }
    if (target.protocol == Protocol::Sftp && request.known_hosts.empty()) {
        // Without a known hosts file libcurl would take any host key.
        result.error = "There is no known hosts file to check the server's key against (no home "
                       "folder).";
        return result;
    }
    if (target.protocol == Protocol::Sftp && request.login.empty()) {
        result.error = "Type the login ID: an SFTP server has no anonymous login.";
        return result;
    }
    if (target.protocol == Protocol::Ftps && !request.passive &&
        curl_version_info(CURLVERSION_NOW)->version_num < 0x080000) {
        // libcurl 7 cannot accept a TLS data connection (it fails on the listening socket).
        result.error = "FTPS works here with a Passive connection only: choose Passive.";
        return result;
    }

    Transfer t;
    t.cancel = &cancel;
    t.progress = &progress;
    // The file is opened and sized before libcurl starts, so a local problem is reported without
    // any connection being made.
    t.fd = MInfCommon::OpenRegularFile(request.file, false);
    if (t.fd < 0) {
        result.error = LocalFileProblem(request.file, errno);
        return result;
    }
    struct stat st {};
    if (::fstat(t.fd, &st) != 0) {
        result.error = "The file " + request.file + " cannot be read: " + std::strerror(errno);
        return result;
    }
    t.size = static_cast<uint64_t>(st.st_size);

    EnsureCurlInit();
    EasyHandle h;
    if (h.easy == nullptr || h.multi == nullptr) {
        result.error = "libcurl could not be started.";
        return result;
    }
    // libcurl writes its detailed text here; the buffer lives on Run's stack, longer than the
    // transfer.
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* easy = h.easy;
    const long timeout = request.timeout_seconds > 0 ? request.timeout_seconds : 0;
    Set(easy, CURLOPT_ERRORBUFFER, error_text);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters because sends run
    // on threads other than the main one.
    Set(easy, CURLOPT_NOSIGNAL, 1L);
    Set(easy, CURLOPT_URL, UrlOf(target, name).c_str());
    // Only the scheme the URL uses is allowed; FTPS runs over the ftp scheme.
    Set(easy, CURLOPT_PROTOCOLS_STR, target.protocol == Protocol::Sftp ? "sftp" : "ftp");
    // Without a login no user is set and libcurl's default applies; SFTP without a login was
    // already refused.
    if (!request.login.empty()) {
        Set(easy, CURLOPT_USERNAME, request.login.c_str());
        Set(easy, CURLOPT_PASSWORD, request.password.c_str());
    }
    Set(easy, CURLOPT_UPLOAD, 1L);
    Set(easy, CURLOPT_READFUNCTION, ReadCallback);
    Set(easy, CURLOPT_READDATA, &t);
    // The size read at open is announced to libcurl before the upload starts.
    Set(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.size));
    // The progress callback is called only when NOPROGRESS is 0.
    Set(easy, CURLOPT_NOPROGRESS, 0L);
    Set(easy, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    Set(easy, CURLOPT_XFERINFODATA, &t);
    // Missing folders on the server are created; with the retry flag a failed create is followed
    // by another attempt to enter the folder, in case it appeared meanwhile.
    Set(easy, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    // With a timeout of 0 or less none of these limits is set, and libcurl's defaults apply.
    if (timeout > 0) {
        Set(easy, CURLOPT_CONNECTTIMEOUT, timeout);
        Set(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
        // A transfer that moves no byte for that long has stalled.
        Set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        Set(easy, CURLOPT_LOW_SPEED_TIME, timeout);
    }
    if (target.protocol == Protocol::Sftp) {
        // Password and keyboard-interactive login are always offered; public key is added only
        // when an identity file is given.
        long auth = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
        if (!request.identity.empty()) {
            auth |= CURLSSH_AUTH_PUBLICKEY;
            Set(easy, CURLOPT_SSH_PRIVATE_KEYFILE, request.identity.c_str());
        }
        Set(easy, CURLOPT_SSH_AUTH_TYPES, auth);
        // Sets the known hosts file that libcurl checks the server's key against; KeyCallback then
        // sees the result.
        Set(easy, CURLOPT_SSH_KNOWNHOSTS, request.known_hosts.c_str());
        Set(easy, CURLOPT_SSH_KEYFUNCTION, KeyCallback);
        Set(easy, CURLOPT_SSH_KEYDATA, &t);
    } else {
        // Active: the server connects back to the address the control connection uses.
        Set(easy, CURLOPT_FTPPORT, request.passive ? static_cast<const char*>(nullptr) : "-");
        if (target.protocol == Protocol::Ftps) {
            // CURLUSESSL_ALL requires TLS on both control and data connections, or the send fails
            // with CURLE_USE_SSL_FAILED, which Reason explains.
            Set(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            // When the environment names no CA bundle, CAINFO is not set and libcurl's default
            // store is used.
            if (const char* ca = MyMInfHTTP::CaBundleFromEnvironment())
                Set(easy, CURLOPT_CAINFO, ca);
        }
    }

    if (curl_multi_add_handle(h.multi, easy) != CURLM_OK) {
        result.error = "libcurl could not be started.";
        return result;
    }
    h.added = true;
    // An initial (0, size) report lets the display start at zero before any byte moves.
    if (progress)
        progress(0, t.size);
    CURLcode rc = CURLE_OK;
    // The multi interface with a bounded poll, in place of one blocking easy perform, makes the
    // loop check the cancel flag at least every kPollMs while libcurl waits on the network.
    for (;;) {
        // A cancel seen here leaves the loop without a result; the EasyHandle destructor then
        // removes and cleans up the transfer.
        if (cancel) {
            result.cancelled = true;
            break;
        }
        int running = 0;
        if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // If no DONE message for this handle turns up, the result stays CURLE_FAILED_INIT.
            rc = CURLE_FAILED_INIT;
            while (CURLMsg* msg = curl_multi_info_read(h.multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
                    rc = msg->data.result;
            break;
        }
        // Waits up to kPollMs for network activity; its return value is not needed, because the
        // next round calls perform again anyway.
        curl_multi_poll(h.multi, nullptr, 0, kPollMs, nullptr);
    }
    // A callback abort that followed a cancel counts as a cancel, not as an error.
    if (!result.cancelled && rc == CURLE_ABORTED_BY_CALLBACK && cancel)
        result.cancelled = true;
    if (result.cancelled) {
        result.error = "Sending was stopped.";
        return result;
    }
    // A success from libcurl with fewer bytes read than size is treated as a partial file.
    if (rc == CURLE_OK && t.read != t.size)
        rc = CURLE_PARTIAL_FILE;
    if (rc != CURLE_OK) {
        std::string text = "Could not send " + request.file + " to " + result.remote + ": " +
                           Reason(rc, target, request, t) + ".";
        // libcurl's own detail is added in brackets, and Scrub then removes the password from the
        // whole text.
        if (error_text[0] != '\0')
            text += " (" + std::string(error_text) + ")";
        result.error = Scrub(text, request.password);
        return result;
    }
    if (progress)
        progress(t.size, t.size);
    result.sent = true;
    return result;
}

} // namespace

bool ParseAddress(const std::string& address, Target& target, std::string& error) {
    // The target is reset first, so a failure never leaves fields from an earlier address.
    target = Target{};
    std::string text = Trim(address);
    if (text.empty()) {
        error = "Type the address of the server to send to.";
        return false;
    }
    if (HasControl(text)) {
        error = "The address " + MInfCommon::EscapeControls(text) + " holds a control character.";
        return false;
    }
    if (text.find("://") == std::string::npos)
        text = "ftp://" + text;
    // A login or password before the host: refused before any message could show the address.
    const size_t authority = text.find("://") + 3;
    // Checked on the raw text, so only the part between "://" and the first '/' is searched and an
    // '@' in the path is allowed; a missing '/' makes the length npos, which takes the rest.
    if (text.substr(authority, text.find('/', authority) - authority).find('@') !=
        std::string::npos) {
        error = "The address holds a login or password: type them in Login ID and Password "
                "instead.";
        return false;
    }
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) {
        error = "libcurl could not be started.";
        return false;
    }
    const CURLUcode set = curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                                       CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (set != CURLUE_OK) {
        error = "The address " + text + " cannot be read: " + curl_url_strerror(set) + ".";
        return false;
    }
    // The value is copied only when the part is present; the return code tells an absent part (a
    // CURLUE_NO_* code) from a present one.
    auto part = [&url](CURLUPart which, unsigned flags, std::string& value) {
        char* got = nullptr;
        const CURLUcode rc = curl_url_get(url.get(), which, &got, flags);
        if (rc == CURLUE_OK && got != nullptr)
            value = got;
        curl_free(got);
        return rc;
    };
    std::string scheme, host, port, path, unused;
    part(CURLUPART_SCHEME, 0, scheme);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "ftp") {
        target.protocol = Protocol::Ftp;
    } else if (scheme == "ftps") {
        target.protocol = Protocol::Ftps;
    } else if (scheme == "sftp") {
        target.protocol = Protocol::Sftp;
    } else {
        error = "The address " + text + " is not ftp://, ftps:// or sftp://.";
        return false;
    }
    // A user, password or login options found by the parser are refused too.
    if (part(CURLUPART_USER, 0, unused) != CURLUE_NO_USER ||
        part(CURLUPART_PASSWORD, 0, unused) != CURLUE_NO_PASSWORD ||
        part(CURLUPART_OPTIONS, 0, unused) != CURLUE_NO_OPTIONS) {
        error = "The address holds a login or password: type them in Login ID and Password "
                "instead.";
        return false;
    }
    if (part(CURLUPART_QUERY, 0, unused) != CURLUE_NO_QUERY ||
        part(CURLUPART_FRAGMENT, 0, unused) != CURLUE_NO_FRAGMENT) {
        error = "The address " + text +
                " holds a query (?) or fragment (#): only a server and "
                "a folder are sent to.";
        return false;
    }
    if (part(CURLUPART_HOST, 0, host) != CURLUE_OK || host.empty()) {
        error = "The address " + text + " names no host.";
        return false;
    }
    target.host = host;
    // The port comes from the address through atoi; without one it is 22 for SFTP and 21 for FTP
    // and FTPS.
    if (part(CURLUPART_PORT, 0, port) == CURLUE_OK)
        target.port = std::atoi(port.c_str());
    else
        target.port = target.protocol == Protocol::Sftp ? 22 : 21;
    if (target.port <= 0) {
        error = "The address " + text + " names no usable port.";
        return false;
    }
    // The path is decoded before the check, so "%2F" becomes "/" and an encoded control byte such
    // as "%0A" is refused.
    if (part(CURLUPART_PATH, CURLU_URLDECODE, path) != CURLUE_OK || HasControl(path)) {
        error = "The folder of the address " + text + " holds a control character.";
        return false;
    }
    if (target.protocol == Protocol::Sftp) {
        // sftp://host/~/in is the home folder's "in", sftp://host/in the root's.
        if (path == "/~" || path.rfind("/~/", 0) == 0)
            path.erase(0, 2);
        else
            target.absolute = path.size() > 1;
    } else {
        // ftp://host/in is the login folder's "in"; ftp://host/%2Fin the root's.
        target.absolute = path.rfind("//", 0) == 0;
    }
    // Leading and empty parts drop out, so "//in" gives {"in"}.
    target.folder = SplitNames(path);
    return true;
}

bool AddFolder(Target& target, const std::string& folder, std::string& error) {
    if (HasControl(folder)) {
        error =
            "The directory " + MInfCommon::EscapeControls(folder) + " holds a control character.";
        return false;
    }
    std::string_view rest = folder;
    // A folder starting with '/' replaces the address's folder and is taken from the root.
    if (!rest.empty() && rest.front() == '/') {
        target.absolute = true;
        target.folder.clear();
    } else if (rest == "~" || rest.rfind("~/", 0) == 0) {
        // "~": the login's (home) folder itself.
        target.absolute = false;
        target.folder.clear();
        // Dropping the "~" leaves "" or "/x"; SplitNames ignores the leading slash, so "~/x" gives
        // {"x"} from the home folder.
        rest.remove_prefix(1);
    }
    for (auto& name : SplitNames(rest))
        target.folder.push_back(std::move(name));
    return true;
}

bool SendsInClear(const std::string& address) {
    Target target;
    std::string error;
    // Only plain FTP sends in the clear; FTPS and SFTP do not.
    if (ParseAddress(address, target, error))
        return target.protocol == Protocol::Ftp;
    // An address that cannot be read sends nothing; one without a scheme would be plain FTP.
    return Trim(address).find("://") == std::string::npos;
}

std::string RemoteName(const std::string& local_path) {
    const size_t slash = local_path.rfind('/');
    const std::string base = slash == std::string::npos ? local_path : local_path.substr(slash + 1);
    // Bytes that are not UTF-8 become U+FFFD here, then "_" below.
    std::string name = Convert::ToAnsi(base);
    for (size_t at = name.find("\xEF\xBF\xBD"); at != std::string::npos;
         at = name.find("\xEF\xBF\xBD", at + 1))
        name.replace(at, 3, "_");
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '/' || c == '\\')
            c = '_';
    // "." and ".." would name a folder, so they give an empty name, which Run refuses.
    if (name == "." || name == "..")
        return {};
    return name;
}

std::string DefaultKnownHosts() {
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.ssh/known_hosts";
}

std::string DefaultIdentity() {
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    // The first file that exists, in this order, is returned.
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        const std::string path = home + "/.ssh/" + name;
        if (MInfCommon::FileExists(path))
            return path;
    }
    return {};
}

Result Send(const Request& request, const Progress& progress, const std::atomic<bool>& cancel) {
    try {
        // Any exception from Run, such as a refused setting, becomes an error result with the
        // password removed from its text.
        return Run(request, progress, cancel);
    } catch (const std::exception& e) {
        Result result;
        result.error = Scrub("Could not send " + request.file + ": " + e.what(), request.password);
        return result;
    }
}

Job::Job(Request request, Progress progress, Done done)
    : thread_([this, request = std::move(request), progress = std::move(progress),
               done = std::move(done)] {
          const Result result = Send(request, progress, cancel_);
          if (done)
              done(result);
          // finished_ is set only after done has returned.
          finished_ = true;
      }) {}

Job::~Job() {
    // Cancel is set before the join, so the destructor waits only until the running Send notices
    // the flag.
    cancel_ = true;
    if (thread_.joinable())
        thread_.join();
}

} // namespace LogSender
