#include "MyMInfHTTP.h"

#include "Convert.h"
#include "Error.h"
#include "MInfCommon.h"
#include "MInfIniFileIO.h"

#include <cerrno>
#include <chrono>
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

constexpr int32_t kTimedOut = 12002;
constexpr int32_t kInvalidUrl = 12005;
constexpr int32_t kCannotResolve = 12007;
constexpr int32_t kCannotConnect = 12029;
constexpr int32_t kConnectionAborted = 12030;
constexpr int32_t kConnectionReset = 12031;
constexpr int32_t kCertDateInvalid = 12037;
constexpr int32_t kCertNameInvalid = 12038;
constexpr int32_t kInvalidServerResponse = 12152;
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

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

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

// The state of one request while libcurl runs it; the callbacks fill it in.
struct Transfer {
    CURL* easy = nullptr;
    bool report = false; // POST: write progress into the work file
    std::string work_file;
    const BodySink* sink = nullptr;
    bool secure = false;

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

    curl_off_t body_size = 0;
    bool waiting_written = false;

    ResponseInfo current;       // the response whose header lines are arriving
    bool in_headers = false;    // between its status line and its blank line
    bool pending = false;       // its headers are complete but may belong to a redirect
    bool headers_saved = false; // the final response's values are in the work file
    uint64_t total = 0;         // body bytes received so far
    uint64_t reported = 0;      // the last BytesReceived written

    void Touch() { last_activity = Clock::now(); }

    void Write(const char* key, const std::string& value) {
        if (report)
            WriteWorkValue(work_file, key, value);
    }

    // BytesReceived once for each piece of the body: whatever arrived since the last report.
    // libcurl hands a piece to the write callback in slices of at most 16 KiB; reporting each
    // slice would cost a work-file write per 16 KiB.
    void ReportBytes() {
        if (total != reported) {
            reported = total;
            Write("BytesReceived", std::to_string(total));
        }
    }

    void WaitingForResponse() {
        if (!waiting_written) {
            waiting_written = true;
            Write("Status", "Waiting for Response");
        }
    }

    void SaveHeaders() {
        if (headers_saved)
            return;
        headers_saved = true;
        pending = false;
        if (!report)
            return;
        WaitingForResponse();
        SaveQueryInfo(current, InfoLevel::ContentType, work_file, kSection, "ContentType");
        SaveQueryInfo(current, InfoLevel::ContentLength, work_file, kSection, "ContentLength");
        SaveQueryInfo(current, InfoLevel::LastModified, work_file, kSection, "LastModified");
        SaveQueryInfo(current, InfoLevel::Version, work_file, kSection, "Version");
        SaveQueryInfo(current, InfoLevel::StatusCode, work_file, kSection, "StatusCode");
        SaveQueryInfo(current, InfoLevel::StatusText, work_file, kSection, "StatusText");
    }

    // The step a failure belongs to: sending until the final response's headers are in, then
    // reading the body.
    const char* Step() const { return headers_saved ? "InternetReadFile" : "HttpSendRequest"; }
};

void ParseStatusLine(std::string_view line, ResponseInfo& info) {
    line = TrimBlanks(line);
    const size_t sp1 = line.find(' ');
    info.version = std::string(line.substr(0, sp1));
    if (sp1 == std::string_view::npos)
        return;
    std::string_view rest = line.substr(sp1 + 1);
    const size_t sp2 = rest.find(' ');
    info.status_code = std::string(rest.substr(0, sp2));
    if (sp2 != std::string_view::npos)
        info.status_text = std::string(TrimBlanks(rest.substr(sp2 + 1)));
}

// Interim (1xx) responses never count; a redirect that libcurl follows is replaced by the next
// response. Anything else is the final response.
bool MayBeRedirect(const ResponseInfo& info) {
    if (info.status_code.size() != 3 || info.status_code[0] != '3')
        return false;
    return info.Header("Location") != nullptr;
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->failure)
        return 0;
    try {
        t->Touch();
        const std::string_view line(data, n);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new response: anything that arrived before it was interim or a redirect.
            t->WaitingForResponse();
            t->current = ResponseInfo{};
            t->pending = false;
            t->in_headers = true;
            ParseStatusLine(line, t->current);
            return n;
        }
        if (!t->in_headers)
            return n; // trailers of a chunked body
        const std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty()) {
            t->in_headers = false;
            if (!t->current.status_code.empty() && t->current.status_code[0] == '1')
                return n;
            if (MayBeRedirect(t->current))
                t->pending = true;
            else
                t->SaveHeaders();
            return n;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !t->current.headers.empty()) {
            auto& last = t->current.headers.back().second;
            last += " ";
            last += trimmed;
            return n;
        }
        const size_t colon = trimmed.find(':');
        if (colon == std::string_view::npos)
            return n;
        t->current.headers.emplace_back(std::string(TrimBlanks(trimmed.substr(0, colon))),
                                        std::string(TrimBlanks(trimmed.substr(colon + 1))));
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
        if (!t->headers_saved)
            t->SaveHeaders(); // a response that looked like a redirect but was not followed
        if (n == 0)
            return 0;
        (*t->sink)(data, n);
        t->total += n;
        return n;
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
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

// The CA bundle that replaces the system store, when the environment names one.
const char* CaBundleFromEnvironment() {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return nullptr;
}

template <typename T> void SetOpt(CURL* easy, CURLoption option, T value, const std::string& src) {
    const CURLcode rc = curl_easy_setopt(easy, option, value);
    if (rc != CURLE_OK)
        RaiseInetError(src, rc);
}

// One request through the five steps; progress goes into the work file when t.report is set.
void Perform(const char* verb, const std::string& prefix, const std::string& url,
             const std::string& proxy, const std::string& headers, const std::vector<char>* body,
             Transfer& t) {
    const URLParts parts = ParseURL(url);
    if (parts.host.empty())
        throw RuntimeError(40100, prefix, "Host name required");
    if (parts.path.empty())
        throw RuntimeError(40100, prefix, "File name required");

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
    if (!proxy.empty()) {
        SetOpt(h.easy, CURLOPT_PROXY, proxy.c_str(), open_src);
        SetOpt(h.easy, CURLOPT_NOPROXY, "", open_src);
    }
    SetOpt(h.easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, open_src);
    SetOpt(h.easy, CURLOPT_FOLLOWLOCATION, 1L, open_src);
    SetOpt(h.easy, CURLOPT_MAXREDIRS, kMaxRedirects, open_src);
    SetOpt(h.easy, CURLOPT_PROTOCOLS_STR, "http,https", open_src);
    SetOpt(h.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", open_src);
    SetOpt(h.easy, CURLOPT_CONNECTTIMEOUT_MS,
           EnvMilliseconds("CARROW_CONNECT_TIMEOUT_MS", kDefaultConnectTimeoutMs), open_src);
    t.idle_ms = EnvMilliseconds("CARROW_IDLE_TIMEOUT_MS", kDefaultIdleTimeoutMs);
    if (const char* ca = CaBundleFromEnvironment())
        SetOpt(h.easy, CURLOPT_CAINFO, ca, open_src);

    // Connect: the server's address.
    t.Write("Status", "Connecting");
    const int16_t port_number = Convert::TextToInt16(parts.port);
    const std::string connect_src = prefix + "InternetConnect";
    if (port_number < 0)
        RaiseInetError(connect_src, CURLE_URL_MALFORMAT);
    t.secure = parts.scheme == "https://";
    const std::string origin = std::string(t.secure ? "https://" : "http://") + parts.host +
                               (port_number > 0 ? ":" + std::to_string(port_number) : "");
    h.url = curl_url();
    if (h.url == nullptr)
        RaiseInetError(connect_src, CURLE_OUT_OF_MEMORY);
    if (curl_url_set(h.url, CURLUPART_URL, (origin + "/").c_str(), 0) != CURLUE_OK)
        RaiseInetError(connect_src, CURLE_URL_MALFORMAT);

    // Open request: the full URL, the verb, the headers.
    t.Write("Status", "Opening Request");
    const std::string request_src = prefix + "HttpOpenRequest";
    if (curl_url_set(h.url, CURLUPART_URL, (origin + "/" + parts.path).c_str(),
                     CURLU_ALLOW_SPACE | CURLU_URLENCODE) != CURLUE_OK)
        RaiseInetError(request_src, CURLE_URL_MALFORMAT);
    char* full = nullptr;
    if (curl_url_get(h.url, CURLUPART_URL, &full, 0) != CURLUE_OK)
        RaiseInetError(request_src, CURLE_URL_MALFORMAT);
    const std::string full_url = full;
    curl_free(full);
    SetOpt(h.easy, CURLOPT_URL, full_url.c_str(), request_src);
    SetOpt(h.easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), request_src);
    size_t start = 0;
    while (start <= headers.size()) {
        size_t end = headers.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = headers.size();
        const std::string_view line =
            TrimBlanks(std::string_view(headers).substr(start, end - start));
        if (!line.empty())
            h.headers = curl_slist_append(h.headers, std::string(line).c_str());
        start = end + 1;
    }
    // No "Expect: 100-continue" round trip; the request is never served from a cache.
    h.headers = curl_slist_append(h.headers, "Expect:");
    h.headers = curl_slist_append(h.headers, "Pragma: no-cache");
    h.headers = curl_slist_append(h.headers, "Cache-Control: no-cache");
    if (h.headers == nullptr)
        RaiseInetError(request_src, CURLE_OUT_OF_MEMORY);
    SetOpt(h.easy, CURLOPT_HTTPHEADER, h.headers, request_src);
    if (std::string_view(verb) == "POST")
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
    if (body != nullptr) {
        if (body->empty())
            PlatformError::Raise(PlatformError::SubscriptOutOfRange);
        t.body_size = static_cast<curl_off_t>(body->size());
        SetOpt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE, t.body_size, request_src);
        SetOpt(h.easy, CURLOPT_POSTFIELDS, body->data(), request_src);
    }
    char error_text[CURL_ERROR_SIZE] = {};
    SetOpt(h.easy, CURLOPT_ERRORBUFFER, error_text, request_src);
    t.Touch();
    const CURLcode rc = curl_easy_perform(h.easy);
    if (t.failure)
        std::rethrow_exception(t.failure);
    const std::string step_src = prefix + t.Step();
    if (t.timed_out)
        RaiseInetError(step_src, CURLE_OPERATION_TIMEDOUT);
    if (rc != CURLE_OK) {
        long os_errno = 0, verify = 0;
        curl_easy_getinfo(h.easy, CURLINFO_OS_ERRNO, &os_errno);
        curl_easy_getinfo(h.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        // libcurl checks the name itself after OpenSSL has accepted the chain and says so only
        // in its message.
        if (rc == CURLE_PEER_FAILED_VERIFICATION &&
            std::string_view(error_text).find("target host name") != std::string_view::npos)
            verify = kX509HostnameMismatch;
        RaiseInetError(step_src, rc, os_errno, verify);
    }
    t.SaveHeaders(); // a response without body: its headers are final all the same
    t.ReportBytes(); // the last piece
    // The final read, which finds nothing more.
    t.Write("BytesReceived", std::to_string(t.total));
    if (t.total == 0)
        PlatformError::Raise(PlatformError::SubscriptOutOfRange);
    t.Write("Status", "Completed");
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
                         const std::string& headers, const std::vector<char>& body,
                         const BodySink& sink, const std::string& work_file) {
    Transfer t;
    t.report = true;
    t.work_file = work_file;
    t.sink = &sink;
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
