#include "transfer/MyMInfHTTP.h"

#include "common/Convert.h"
#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfIniFileIO.h"
#include "transfer/TransferFailure.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <optional>

namespace MyMInfHTTP {

namespace {

constexpr const char* kSection = "Params";
constexpr long kDefaultConnectTimeoutMs = 60000;
constexpr long kDefaultIdleTimeoutMs = 60000;
constexpr long kMaxRedirects = 10;
// The most libcurl reads from the socket at once; memory stays flat whatever the body's size.
constexpr long kReceiveBufferSize = 256 * 1024;
// Internet error numbers for libcurl results that the table does not name: this base plus the
// libcurl code, so the original cause can still be read off the number.
constexpr int32_t kUnmappedBase = 13000;
// The client's own checks of the URL and the answer.
constexpr int32_t kClientCheck = 40100;

constexpr int32_t kTimedOut = 12002;
constexpr int32_t kInvalidUrl = 12005;
constexpr int32_t kCannotResolve = 12007;
constexpr int32_t kCannotConnect = 12029;
constexpr int32_t kConnectionAborted = 12030;
constexpr int32_t kConnectionReset = 12031;
constexpr int32_t kCertDateInvalid = 12037;
constexpr int32_t kCertNameInvalid = 12038;
constexpr int32_t kInvalidServerResponse = 12152;
constexpr int32_t kInvalidHeader = 12153;
constexpr int32_t kRedirectFailed = 12156;
constexpr int32_t kSecurityChannelError = 12157;
constexpr int32_t kInvalidCertificate = 12169;

struct InetText {
    int32_t number;
    const char* text;
};

// The texts of the internet error numbers, as the program has always shown them.
constexpr InetText kInetTexts[] = {
    {12002, "Timed out."},
    {12005, "Invalid URL."},
    {12007, "Cannot resolve URL in DNS."},
    {12020, "Not proxy request."},
    {12026, "Internet request pending."},
    {12027, "Incorrect format."},
    {12029, "Cannot connect."},
    {12030, "Connection aborted."},
    {12031, "Connection reset."},
    {12033, "Invalid proxy request."},
    {12037, "Invalid certificate date."},
    {12038, "Invalid certificate number."},
    {12150, "HTTP header not found."},
    {12151, "HTTP server downlevel."},
    {12152, "Invalid server response. Check server URL."},
    {12153, "Invalid HTTP header."},
    {12154, "Invalid HTTP query request."},
    {12155, "HTTP header already exists."},
    {12156, "HTTP redirect failed."},
    {12157, "Internet secruity channel error."},
    {12159, "TCP.IP not installed."},
    {12160, "No redirected."},
    {12163, "Disconnected."},
    {12164, "Server unreachable."},
    {12165, "Proxy server unreachable."},
    {12169, "Invalid secrutiy certificate."},
    {12170, "Security certificate revoked."},
};

struct CurlMapping {
    CURLcode code;
    int32_t number;
};

// libcurl results onto internet error numbers. Send and receive failures and certificate
// failures are refined by MapCurlError from the system error and the verification result.
constexpr CurlMapping kCurlMappings[] = {
    // Requests are made as http or https only, so this is a reply that is no HTTP/1.x, or a
    // redirect to another scheme.
    {CURLE_UNSUPPORTED_PROTOCOL, kInvalidServerResponse},
    {CURLE_URL_MALFORMAT, kInvalidUrl},
    {CURLE_COULDNT_RESOLVE_PROXY, 12165},
    {CURLE_COULDNT_RESOLVE_HOST, kCannotResolve},
    {CURLE_COULDNT_CONNECT, kCannotConnect},
    {CURLE_WEIRD_SERVER_REPLY, kInvalidServerResponse},
    {CURLE_PARTIAL_FILE, kConnectionAborted},
    {CURLE_OPERATION_TIMEDOUT, kTimedOut},
    {CURLE_SSL_CONNECT_ERROR, kSecurityChannelError},
    {CURLE_TOO_MANY_REDIRECTS, kRedirectFailed},
    {CURLE_GOT_NOTHING, kInvalidServerResponse},
    {CURLE_SEND_ERROR, kConnectionAborted},
    {CURLE_RECV_ERROR, kConnectionAborted},
    {CURLE_SSL_CERTPROBLEM, kSecurityChannelError},
    {CURLE_SSL_CIPHER, kSecurityChannelError},
    {CURLE_PEER_FAILED_VERIFICATION, kInvalidCertificate},
    {CURLE_SSL_ENGINE_NOTFOUND, kSecurityChannelError},
    {CURLE_SSL_ENGINE_SETFAILED, kSecurityChannelError},
    {CURLE_SSL_CACERT_BADFILE, kSecurityChannelError},
    {CURLE_SSL_CRL_BADFILE, kSecurityChannelError},
    {CURLE_SSL_ISSUER_ERROR, kInvalidCertificate},
    {CURLE_SSL_INVALIDCERTSTATUS, 12170},
};

// OpenSSL's verification results: a certificate outside its validity period, one issued for
// another name or address.
constexpr long kX509CertNotYetValid = 9;
constexpr long kX509CertHasExpired = 10;
constexpr long kX509HostnameMismatch = 62;
constexpr long kX509IpAddressMismatch = 64;

std::string ErrorText(const RuntimeError& e) {
    return std::to_string(e.number) + "|" + e.source + "|" + e.description;
}

long EnvMilliseconds(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0)
        return fallback;
    return value;
}

using MInfCommon::EqualNoCase;

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::string ToLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string ToUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void EnsureCurlInit() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        std::atexit(curl_global_cleanup);
        return true;
    }();
    (void)done;
}

struct CurlHandle {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    CURLU* url = nullptr;
    ~CurlHandle() {
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (headers != nullptr)
            curl_slist_free_all(headers);
        if (url != nullptr)
            curl_url_cleanup(url);
    }
};

// The redirect codes that are followed; any other 3xx is an answer like any other status.
bool IsFollowedRedirect(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The state of one request while libcurl runs it; the callbacks fill it in.
struct Transfer {
    CURL* easy = nullptr;
    bool report = false; // POST: write progress into the work file
    std::string work_file;
    std::string prefix; // "HTTPPostData:" or "HTTPGetData:"
    const BodySink* sink = nullptr;
    RequestBody* body = nullptr; // pulled by the read callback while the request is sent
    bool secure = false;         // the request now being made goes over TLS

    // Who the request now being made is for, and the proxy it may go through, as failures name
    // them: the job's proxy (forced: every request takes it) or the environment's.
    std::string host;
    std::string port;
    std::string job_proxy;
    std::string url; // the job's URL, whose password no message may show

    // A failure raised inside a callback; libcurl is stopped and it is raised afterwards.
    std::exception_ptr failure;

    // Idle time-out: no byte moved for idle_ms once the connection stands.
    using Clock = std::chrono::steady_clock;
    long idle_ms = kDefaultIdleTimeoutMs;
    bool connected = false;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_up = 0;
    curl_off_t last_down = 0;
    bool timed_out = false;

    curl_off_t body_size = 0;  // what the request now being made sends
    uint64_t time_limit_s = 0; // the whole transfer; 0: no limit
    uint64_t max_bytes = 0;    // the final answer's body; 0: no limit
    bool waiting_written = false;

    // The responses of one request as libcurl frames them: the first line it hands over for a
    // response is that response's status line (whatever its letter case or look), its blank
    // line ends the response's headers. Which response is final, and its values, come from
    // libcurl itself (its response code and its header store), never from the raw lines.
    bool expect_status = true;  // the next header line is a status line
    std::string status_line;    // of the response whose headers are arriving
    bool final_headers = false; // the request's final (non-1xx) response has all its headers
    bool follow = false;        // ... and is a redirect that is followed: its body is dropped
    long follow_code = 0;
    bool headers_saved = false;      // the final response's values are in the work file
    uint64_t total = 0;              // body bytes received so far
    uint64_t reported = 0;           // the last BytesReceived written
    Clock::time_point reported_at{}; // ... and when

    void Touch() { last_activity = Clock::now(); }

    void Write(const char* key, const std::string& value) {
        if (report)
            WriteWorkValue(work_file, key, value);
    }
    void Write(const std::vector<std::pair<std::string, std::string>>& values) {
        if (report)
            WriteWorkValues(work_file, values);
    }

    // A new request on the handle (the first one or a redirect's).
    void NextRequest() {
        expect_status = true;
        status_line.clear();
        final_headers = false;
        follow = false;
        follow_code = 0;
    }

    // BytesReceived for whatever arrived since the last report, at most every tenth of a
    // second: libcurl hands the body over in slices of at most 16 KiB, and a large body would
    // cost a rewrite of the work file per slice. The reader looks every few tenths.
    void ReportBytes(bool last = false) {
        if (total == reported)
            return;
        const Clock::time_point now = Clock::now();
        if (!last && now - reported_at < std::chrono::milliseconds(100))
            return;
        reported = total;
        reported_at = now;
        Write("BytesReceived", std::to_string(total));
    }

    void WaitingForResponse() {
        if (!waiting_written) {
            waiting_written = true;
            Write("Status", "Waiting for Response");
        }
    }

    long ResponseCode() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // The values of one header of the final response as libcurl stored them, in arrival order.
    std::vector<std::string> HeaderValues(const char* name) const {
        std::vector<std::string> values;
        curl_header* h = nullptr;
        if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK)
            return values;
        const size_t amount = h->amount;
        for (size_t i = 0; i < amount; ++i) {
            if (curl_easy_header(easy, name, i, CURLH_HEADER, -1, &h) == CURLHE_OK)
                values.emplace_back(h->value);
        }
        return values;
    }

    [[noreturn]] void Refuse(int32_t number) const {
        throw RuntimeError(number, prefix + "HttpSendRequest", InetErrorText(number));
    }

    // The proxy setting that may apply to the request now being made.
    std::string Proxy() const {
        return job_proxy.empty() ? TransferFailure::EnvironmentProxy(secure) : job_proxy;
    }

    // Raises the error of a failed request: the number and text of the libcurl result, then who
    // the request was talking to and why it failed.
    [[noreturn]] void Fail(const std::string& src, int curl_code, const std::string& error_text,
                           long os_errno = 0, long verify = 0, long idle = 0,
                           long limit_s = 0) const {
        TransferFailure::Facts facts;
        facts.curl_code = curl_code;
        facts.os_errno = os_errno;
        facts.error_text = error_text;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &facts.connect_code);
        curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &facts.proxy_verify);
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &facts.primary_port);
        facts.host = host;
        facts.port = port;
        facts.proxy = Proxy();
        facts.proxy_forced = !job_proxy.empty();
        facts.connected = connected;
        facts.idle_ms = idle;
        facts.limit_s = limit_s;
        facts.secrets = {url, facts.proxy};
        const InetError e = MapCurlError(curl_code, os_errno, verify);
        // "|" separates the parts of the error text the operations return.
        std::string detail = TransferFailure::Detail(facts);
        for (char& c : detail)
            if (c == '|')
                c = '/';
        throw RuntimeError(e.number, src, e.description + " " + detail);
    }

    [[noreturn]] void RefuseSize() const {
        throw RuntimeError(kClientCheck, prefix,
                           "The answer is larger than the limit of " + std::to_string(max_bytes) +
                               " bytes.");
    }

    // The blank line that ends a response's headers.
    void EndOfHeaders() {
        const long code = ResponseCode();
        // No protocol switch is ever asked for: what follows would not be HTTP.
        if (code == 101)
            Refuse(kInvalidServerResponse);
        if (code >= 100 && code < 200) {
            expect_status = true; // interim; the real response follows
            return;
        }
        final_headers = true;
        // Two lengths that disagree leave the body's end to a guess.
        const std::vector<std::string> lengths = HeaderValues("Content-Length");
        for (const std::string& length : lengths)
            if (length != lengths.front())
                Refuse(kInvalidServerResponse);
        if (IsFollowedRedirect(code) && !HeaderValues("Location").empty()) {
            follow = true;
            follow_code = code;
            return;
        }
        SaveHeaders();
        // An answer announced too large is refused before a byte of its body is read. A length
        // too large to count is left to the body's own count below.
        if (max_bytes > 0 && !lengths.empty()) {
            const std::optional<uint64_t> announced = WholeNumber(lengths.front());
            if (announced && *announced > max_bytes)
                RefuseSize();
        }
    }

    void SaveHeaders() {
        if (headers_saved)
            return;
        headers_saved = true;
        if (!report)
            return;
        WaitingForResponse();
        ResponseInfo info;
        // Version and reason phrase are the status line's (libcurl keeps no reason phrase);
        // the code is the one libcurl acted on.
        std::string_view line = TrimBlanks(status_line);
        const size_t sp1 = line.find(' ');
        info.version = ToUpper(std::string(line.substr(0, sp1)));
        if (sp1 != std::string_view::npos) {
            const std::string_view rest = TrimBlanks(line.substr(sp1 + 1));
            const size_t sp2 = rest.find(' ');
            if (sp2 != std::string_view::npos)
                info.status_text = std::string(TrimBlanks(rest.substr(sp2 + 1)));
        }
        const long code = ResponseCode();
        if (code > 0)
            info.status_code = std::to_string(code);
        for (const char* name : {"Content-Type", "Content-Length", "Last-Modified"}) {
            const std::vector<std::string> values = HeaderValues(name);
            if (!values.empty())
                info.headers.emplace_back(name, values.front());
        }
        // The final response's values, in one write.
        std::vector<std::pair<std::string, std::string>> values;
        for (const auto& [level, key] : {std::pair{InfoLevel::ContentType, "ContentType"},
                                         {InfoLevel::ContentLength, "ContentLength"},
                                         {InfoLevel::LastModified, "LastModified"},
                                         {InfoLevel::Version, "Version"},
                                         {InfoLevel::StatusCode, "StatusCode"},
                                         {InfoLevel::StatusText, "StatusText"}}) {
            std::string value;
            info.Query(level, value);
            values.emplace_back(key, value);
        }
        Write(values);
    }

    // The step a failure belongs to: sending until the final response's headers are in, then
    // reading the body.
    const char* Step() const { return headers_saved ? "InternetReadFile" : "HttpSendRequest"; }
};

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->failure)
        return 0;
    try {
        t->Touch();
        const std::string_view line(data, n);
        if (t->final_headers)
            return n; // trailers of a chunked body
        if (t->expect_status) {
            t->expect_status = false;
            t->status_line = std::string(line);
            t->WaitingForResponse();
            return n;
        }
        if (line == "\r\n" || line == "\n")
            t->EndOfHeaders();
        return n;
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->failure)
        return 0;
    try {
        t->Touch();
        if (t->follow)
            return n; // the body of a redirect that is followed
        t->SaveHeaders();
        if (n == 0)
            return 0;
        // The piece that would take the body past the limit is refused, not written.
        if (t->max_bytes > 0 && n > t->max_bytes - t->total)
            t->RefuseSize();
        (*t->sink)(data, n);
        t->total += n;
        return n;
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
}

size_t ReadCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->failure)
        return CURL_READFUNC_ABORT;
    try {
        t->Touch();
        return t->body->Read(data, size * count);
    } catch (...) {
        t->failure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// libcurl sends the body again from its start when it retries a request on a fresh connection.
int SeekCallback(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset != 0)
        return CURL_SEEKFUNC_CANTSEEK;
    try {
        t->body->Rewind();
        return CURL_SEEKFUNC_OK;
    } catch (...) {
        t->failure = std::current_exception();
        return CURL_SEEKFUNC_FAIL;
    }
}

int ProgressCallback(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->failure)
        return 1;
    try {
        if (!t->connected) {
            curl_off_t when = 0;
            curl_easy_getinfo(
                t->easy, t->secure ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &when);
            if (when > 0) {
                t->connected = true;
                t->Touch();
            }
        }
        if (ulnow != t->last_up || dlnow != t->last_down) {
            t->last_up = ulnow;
            t->last_down = dlnow;
            t->Touch();
        }
        if (t->body_size > 0 && ulnow >= t->body_size)
            t->WaitingForResponse();
        t->ReportBytes();
        if (t->connected) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  Transfer::Clock::now() - t->last_activity)
                                  .count();
            if (idle >= t->idle_ms) {
                t->timed_out = true;
                return 1;
            }
        }
        return 0;
    } catch (...) {
        t->failure = std::current_exception();
        return 1;
    }
}

template <typename T> void SetOpt(CURL* easy, CURLoption option, T value, const std::string& src) {
    const CURLcode rc = curl_easy_setopt(easy, option, value);
    if (rc != CURLE_OK)
        RaiseInetError(src, rc);
}

// The path as the request line carries it: "/" and the path as written; only what cannot stand
// in a request line (blanks, control characters, bytes above 127) is percent-encoded.
std::string RequestPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "/";
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7f) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The job's header text as libcurl's header list: one "Name: value" per line, blank lines
// skipped. A line that is no header, or one that would override the request's own framing (its
// length, its transfer coding, its host), is refused: the request would not be what the job and
// the work file say.
curl_slist* JobHeaders(const std::string& headers, const std::string& src) {
    curl_slist* list = nullptr;
    auto refuse = [&]() {
        curl_slist_free_all(list);
        throw RuntimeError(kInvalidHeader, src, InetErrorText(kInvalidHeader));
    };
    size_t start = 0;
    while (start <= headers.size()) {
        size_t end = headers.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = headers.size();
        const std::string_view line =
            TrimBlanks(std::string_view(headers).substr(start, end - start));
        start = end + 1;
        if (line.empty())
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            refuse();
        const std::string_view name = line.substr(0, colon);
        for (const char c : name)
            if (!IsTokenChar(c))
                refuse();
        if (EqualNoCase(name, "Content-Length") || EqualNoCase(name, "Transfer-Encoding") ||
            EqualNoCase(name, "Host"))
            refuse();
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        // libcurl reads "Name:" as "drop this header"; "Name;" is its way to send it empty.
        const std::string item = value.empty() ? std::string(name) + ";" : std::string(line);
        curl_slist* grown = curl_slist_append(list, item.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            RaiseInetError(src, CURLE_OUT_OF_MEMORY);
        }
        list = grown;
    }
    return list;
}

// One request through the five steps; progress goes into the work file when t.report is set.
void Perform(const char* verb, const std::string& prefix, const std::string& url,
             const std::string& proxy, const std::string& headers, RequestBody* body, Transfer& t) {
    const URLParts parts = ParseURL(url);
    if (parts.host.empty())
        throw RuntimeError(kClientCheck, prefix, "Host name required");
    if (parts.path.empty())
        throw RuntimeError(kClientCheck, prefix, "File name required");
    t.prefix = prefix;

    // Open: the handle.
    t.Write("Status", "Opening");
    EnsureCurlInit();
    CurlHandle h;
    h.easy = curl_easy_init();
    if (h.easy == nullptr)
        RaiseInetError(prefix + "InternetOpen", CURLE_FAILED_INIT);
    t.easy = h.easy;
    const std::string open_src = prefix + "InternetOpen";
    SetOpt(h.easy, CURLOPT_NOSIGNAL, 1L, open_src);
    SetOpt(h.easy, CURLOPT_USERAGENT, "HTTPClient", open_src);
    // The job's proxy takes every request, whatever the environment says (no_proxy included);
    // without one libcurl reads the environment's proxy settings.
    t.job_proxy = proxy;
    t.url = url;
    if (!proxy.empty()) {
        SetOpt(h.easy, CURLOPT_PROXY, proxy.c_str(), open_src);
        SetOpt(h.easy, CURLOPT_NOPROXY, "", open_src);
    }
    SetOpt(h.easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, open_src);
    // Redirects are followed below, one request at a time, so each can be checked first.
    SetOpt(h.easy, CURLOPT_FOLLOWLOCATION, 0L, open_src);
    SetOpt(h.easy, CURLOPT_PROTOCOLS_STR, "http,https", open_src);
    SetOpt(h.easy, CURLOPT_CONNECTTIMEOUT_MS,
           EnvMilliseconds("CARROW_CONNECT_TIMEOUT_MS", kDefaultConnectTimeoutMs), open_src);
    t.idle_ms = EnvMilliseconds("CARROW_IDLE_TIMEOUT_MS", kDefaultIdleTimeoutMs);
    // The same trusted certificates for an https:// proxy as for the server.
    if (const char* ca = CaBundleFromEnvironment()) {
        SetOpt(h.easy, CURLOPT_CAINFO, ca, open_src);
        SetOpt(h.easy, CURLOPT_PROXY_CAINFO, ca, open_src);
    }

    // Connect: the server's address, exactly the scheme, host and port found above.
    t.Write("Status", "Connecting");
    const int16_t port_number = Convert::TextToInt16(parts.port);
    const std::string connect_src = prefix + "InternetConnect";
    if (port_number < 0)
        RaiseInetError(connect_src, CURLE_URL_MALFORMAT);
    t.secure = parts.scheme == "https://";
    t.host = parts.host;
    t.port = port_number > 0 ? std::to_string(port_number) : t.secure ? "443" : "80";
    h.url = curl_url();
    if (h.url == nullptr)
        RaiseInetError(connect_src, CURLE_OUT_OF_MEMORY);
    if (curl_url_set(h.url, CURLUPART_SCHEME, t.secure ? "https" : "http", 0) != CURLUE_OK ||
        curl_url_set(h.url, CURLUPART_HOST, parts.host.c_str(), 0) != CURLUE_OK ||
        (port_number > 0 &&
         curl_url_set(h.url, CURLUPART_PORT, std::to_string(port_number).c_str(), 0) != CURLUE_OK))
        RaiseInetError(connect_src, CURLE_URL_MALFORMAT);

    // Open request: the path as written, the verb, the callbacks.
    t.Write("Status", "Opening Request");
    const std::string request_src = prefix + "HttpOpenRequest";
    if (curl_url_set(h.url, CURLUPART_PATH, RequestPath(parts.path).c_str(), 0) != CURLUE_OK)
        RaiseInetError(request_src, CURLE_URL_MALFORMAT);
    SetOpt(h.easy, CURLOPT_CURLU, h.url, request_src);
    SetOpt(h.easy, CURLOPT_PATH_AS_IS, 1L, request_src);
    SetOpt(h.easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), request_src);
    const bool post = std::string_view(verb) == "POST";
    if (post)
        SetOpt(h.easy, CURLOPT_POST, 1L, request_src);
    else
        SetOpt(h.easy, CURLOPT_HTTPGET, 1L, request_src);
    SetOpt(h.easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize, request_src);
    SetOpt(h.easy, CURLOPT_HEADERFUNCTION, HeaderCallback, request_src);
    SetOpt(h.easy, CURLOPT_HEADERDATA, &t, request_src);
    SetOpt(h.easy, CURLOPT_WRITEFUNCTION, WriteCallback, request_src);
    SetOpt(h.easy, CURLOPT_WRITEDATA, &t, request_src);
    SetOpt(h.easy, CURLOPT_NOPROGRESS, 0L, request_src);
    SetOpt(h.easy, CURLOPT_XFERINFOFUNCTION, ProgressCallback, request_src);
    SetOpt(h.easy, CURLOPT_XFERINFODATA, &t, request_src);

    // Send, then read the body as it arrives.
    t.Write("Status", "Sending Request");
    const std::string send_src = prefix + "HttpSendRequest";
    if (body != nullptr) {
        if (body->Size() == 0)
            PlatformError::Raise(PlatformError::SubscriptOutOfRange);
        t.body = body;
        t.body_size = static_cast<curl_off_t>(body->Size());
        SetOpt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE, t.body_size, send_src);
        SetOpt(h.easy, CURLOPT_READFUNCTION, ReadCallback, send_src);
        SetOpt(h.easy, CURLOPT_READDATA, &t, send_src);
        SetOpt(h.easy, CURLOPT_SEEKFUNCTION, SeekCallback, send_src);
        SetOpt(h.easy, CURLOPT_SEEKDATA, &t, send_src);
    }
    h.headers = JobHeaders(headers, send_src);
    // None of libcurl's own extras: no form content type, no "Accept: */*", no
    // "Expect: 100-continue" round trip. The request is never served from a cache.
    for (const char* item :
         {"Content-Type:", "Accept:", "Expect:", "Pragma: no-cache", "Cache-Control: no-cache"}) {
        curl_slist* grown = curl_slist_append(h.headers, item);
        if (grown == nullptr)
            RaiseInetError(send_src, CURLE_OUT_OF_MEMORY);
        h.headers = grown;
    }
    SetOpt(h.easy, CURLOPT_HTTPHEADER, h.headers, send_src);
    char error_text[CURL_ERROR_SIZE] = {};
    SetOpt(h.easy, CURLOPT_ERRORBUFFER, error_text, send_src);

    // The overall limit is one budget for all requests: each gets what the ones before left of
    // it as libcurl's own time-out. A limit too large to count in milliseconds is no limit.
    const long limit_ms =
        t.time_limit_s > 0 && t.time_limit_s <= static_cast<uint64_t>(LONG_MAX / 1000)
            ? static_cast<long>(t.time_limit_s) * 1000
            : 0;
    const Transfer::Clock::time_point started = Transfer::Clock::now();
    for (long redirects = 0;; ++redirects) {
        t.NextRequest();
        t.Touch();
        error_text[0] = '\0';
        if (limit_ms > 0) {
            const long left =
                limit_ms - static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Transfer::Clock::now() - started)
                                                 .count());
            if (left <= 0)
                t.Fail(prefix + t.Step(), CURLE_OPERATION_TIMEDOUT, "", 0, 0, 0,
                       static_cast<long>(t.time_limit_s));
            SetOpt(h.easy, CURLOPT_TIMEOUT_MS, left, send_src);
        }
        const CURLcode rc = curl_easy_perform(h.easy);
        if (t.failure)
            std::rethrow_exception(t.failure);
        const std::string step_src = prefix + t.Step();
        if (t.timed_out)
            t.Fail(step_src, CURLE_OPERATION_TIMEDOUT, "", 0, 0, t.idle_ms);
        if (rc != CURLE_OK) {
            // A header beyond libcurl's limits (one line over 100 KiB, all of them over
            // 300 KiB): libcurl calls the first "out of memory" and the second a receive error.
            if (!t.final_headers &&
                (rc == CURLE_OUT_OF_MEMORY ||
                 (rc == CURLE_RECV_ERROR &&
                  std::string_view(error_text).find("header") != std::string_view::npos)))
                throw RuntimeError(kInvalidHeader, step_src, InetErrorText(kInvalidHeader));
            long os_errno = 0, verify = 0;
            curl_easy_getinfo(h.easy, CURLINFO_OS_ERRNO, &os_errno);
            curl_easy_getinfo(h.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
            // libcurl checks the name itself after OpenSSL has accepted the chain and says so
            // only in its message.
            if (rc == CURLE_PEER_FAILED_VERIFICATION &&
                std::string_view(error_text).find("target host name") != std::string_view::npos)
                verify = kX509HostnameMismatch;
            t.Fail(step_src, rc, error_text, os_errno, verify, 0,
                   static_cast<long>(t.time_limit_s));
        }
        if (!t.follow)
            break;

        // A redirect to follow: where to, and whether it may be followed at all.
        if (redirects == kMaxRedirects)
            RaiseInetError(send_src, CURLE_TOO_MANY_REDIRECTS);
        char* next = nullptr;
        curl_easy_getinfo(h.easy, CURLINFO_REDIRECT_URL, &next);
        const std::string target = next != nullptr ? next : "";
        const std::string scheme = ToLower(target.substr(0, target.find("://")));
        // Never from https to plain text (the body would go out in clear), never to another
        // scheme.
        if (scheme != "https" && (scheme != "http" || t.secure))
            t.Refuse(kRedirectFailed);
        SetOpt(h.easy, CURLOPT_CURLU, static_cast<CURLU*>(nullptr), send_src);
        SetOpt(h.easy, CURLOPT_PATH_AS_IS, 0L, send_src);
        SetOpt(h.easy, CURLOPT_URL, target.c_str(), send_src);
        t.secure = scheme == "https";
        const URLParts next_parts = ParseURL(target);
        t.host = next_parts.host;
        t.port = next_parts.port;
        if (t.body_size > 0 && t.follow_code != 307 && t.follow_code != 308) {
            // See other: the new address is asked with a GET, without the body.
            SetOpt(h.easy, CURLOPT_HTTPGET, 1L, send_src);
            t.body_size = 0;
        } else if (t.body_size > 0) {
            body->Rewind();
        }
    }
    t.SaveHeaders();     // a response without body: its headers are final all the same
    t.ReportBytes(true); // the last piece
    // The final read, which finds nothing more, and the end.
    if (t.total == 0) {
        t.Write("BytesReceived", "0");
        PlatformError::Raise(PlatformError::SubscriptOutOfRange);
    }
    t.Write({{"BytesReceived", std::to_string(t.total)}, {"Status", "Completed"}});
}

} // namespace

const std::string* ResponseInfo::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (EqualNoCase(key, name))
            return &value;
    return nullptr;
}

bool ResponseInfo::Query(InfoLevel level, std::string& value) const {
    const std::string* found = nullptr;
    switch (level) {
    case InfoLevel::ContentType:
        found = Header("Content-Type");
        break;
    case InfoLevel::ContentLength:
        found = Header("Content-Length");
        break;
    case InfoLevel::LastModified:
        found = Header("Last-Modified");
        break;
    case InfoLevel::Version:
        found = version.empty() ? nullptr : &version;
        break;
    case InfoLevel::StatusCode:
        found = status_code.empty() ? nullptr : &status_code;
        break;
    case InfoLevel::StatusText:
        found = status_text.empty() ? nullptr : &status_text;
        break;
    }
    // Values that would not fit the classic 1024-byte query buffer count as absent.
    if (found == nullptr || found->size() >= 1024) {
        value.clear();
        return false;
    }
    value = *found;
    return true;
}

void ParseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& path) {
    std::string rest;
    const size_t p = url.find("://");
    if (p != std::string::npos) {
        scheme = ToLower(url.substr(0, p + 3));
        rest = url.substr(p + 3);
    } else {
        scheme = "http://";
        rest = url;
    }
    std::string host_part;
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        host_part = rest.substr(0, slash);
        path = rest.substr(slash + 1);
    } else {
        host_part = rest;
        path.clear();
    }
    const size_t colon = host_part.find(':');
    if (colon != std::string::npos) {
        port = host_part.substr(colon + 1);
        host = host_part.substr(0, colon);
    } else {
        host = host_part;
        if (scheme == "http://")
            port = "80";
        else if (scheme == "https://")
            port = "443";
        else if (scheme == "ftp://")
            port = "21";
        else
            port.clear();
    }
}

URLParts ParseURL(const std::string& url) {
    URLParts parts;
    ParseURL(url, parts.scheme, parts.host, parts.port, parts.path);
    return parts;
}

std::string HTTPPostData(const std::string& url, const std::string& proxy,
                         const std::string& headers, RequestBody& body, const BodySink& sink,
                         const std::string& work_file, const Limits& limits) {
    Transfer t;
    t.report = true;
    t.work_file = work_file;
    t.sink = &sink;
    t.time_limit_s = limits.seconds;
    t.max_bytes = limits.max_bytes;
    try {
        Perform("POST", "HTTPPostData:", url, proxy, headers, &body, t);
        return {};
    } catch (const RuntimeError& e) {
        return ErrorText(e);
    } catch (const std::exception& e) {
        return ErrorText(
            RuntimeError(51, ProgramName(), std::string("Internal error: ") + e.what()));
    }
}

std::string HTTPGetData(const std::string& url, const std::string& proxy,
                        std::vector<char>& response) {
    response.clear();
    const BodySink sink = [&response](const char* data, size_t size) {
        response.insert(response.end(), data, data + size);
    };
    Transfer t;
    t.sink = &sink;
    try {
        Perform("GET", "HTTPGetData:", url, proxy, {}, nullptr, t);
        return {};
    } catch (const RuntimeError& e) {
        response.clear();
        return ErrorText(e);
    } catch (const std::exception& e) {
        response.clear();
        return ErrorText(
            RuntimeError(51, ProgramName(), std::string("Internal error: ") + e.what()));
    }
}

const char* CaBundleFromEnvironment() {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return nullptr;
}

std::optional<uint64_t> WholeNumber(std::string_view text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no sign for an unsigned type; only digits are left to check.
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::string URLEncodeField(const std::string& name, const std::string& value) {
    // Text is UTF-8 here, so the form encoder's characters are already the bytes.
    return MInfCommon::FormEncodeField(name, value);
}

bool SaveQueryInfo(const ResponseInfo& request, InfoLevel info_level, const std::string& ini_path,
                   const std::string& section, const std::string& key) {
    std::string value;
    const bool found = request.Query(info_level, value);
    WriteValue(ini_path, section, key, value);
    return found;
}

std::string InetErrorText(int32_t number) {
    for (const InetText& row : kInetTexts)
        if (row.number == number)
            return row.text;
    return "Error " + std::to_string(number);
}

InetError MapCurlError(int curl_code, long os_errno, long verify_result) {
    int32_t number = kUnmappedBase + curl_code;
    for (const CurlMapping& row : kCurlMappings)
        if (row.code == curl_code)
            number = row.number;
    if ((curl_code == CURLE_SEND_ERROR || curl_code == CURLE_RECV_ERROR) &&
        (os_errno == ECONNRESET || os_errno == EPIPE))
        number = kConnectionReset;
    if (curl_code == CURLE_PEER_FAILED_VERIFICATION) {
        if (verify_result == kX509CertHasExpired || verify_result == kX509CertNotYetValid)
            number = kCertDateInvalid;
        else if (verify_result == kX509HostnameMismatch || verify_result == kX509IpAddressMismatch)
            number = kCertNameInvalid; // the chain is trusted; the name does not match
    }
    return {number, InetErrorText(number)};
}

void RaiseInetError(const std::string& source, int curl_code, long os_errno, long verify_result) {
    const InetError e = MapCurlError(curl_code, os_errno, verify_result);
    throw RuntimeError(e.number, source, e.description);
}

void WriteWorkValue(const std::string& work_file, const std::string& key,
                    const std::string& value) {
    WriteValue(work_file, kSection, key, value);
}

void WriteWorkValues(const std::string& work_file,
                     const std::vector<std::pair<std::string, std::string>>& values) {
    MInfIniFileIO::WriteIniValues(work_file, kSection, values);
    static const char* trace = std::getenv("CARROW_TRACE");
    if (trace != nullptr && *trace != '\0') {
        if (FILE* f = std::fopen(trace, "ab")) {
            for (const auto& [key, value] : values)
                std::fprintf(f, "%s=%s\n", key.c_str(), value.c_str());
            std::fclose(f);
        }
    }
}

void WriteValue(const std::string& ini_path, const std::string& section, const std::string& key,
                const std::string& value) {
    MInfIniFileIO::WriteIniFile(ini_path, section, key, value);
    static const char* trace = std::getenv("CARROW_TRACE");
    if (trace != nullptr && *trace != '\0') {
        if (FILE* f = std::fopen(trace, "ab")) {
            std::fprintf(f, "%s=%s\n", key.c_str(), value.c_str());
            std::fclose(f);
        }
    }
}

} // namespace MyMInfHTTP
