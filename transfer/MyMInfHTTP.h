// The HTTP client of carrow: one synchronous request per call on a libcurl easy handle.
//
// The operations never raise: they return "" on success and "number|source|description" on
// failure. The request runs through the steps open, connect, open request, send and read; a
// failure of a step carries the source "HTTPPostData:" (or "HTTPGetData:") followed by the
// step's name and a number from the internet error table below. A failure that libcurl reports
// adds to the table's text who the request was talking to and why it failed
// (TransferFailure::Detail), with no password in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace MyMInfHTTP {

struct URLParts {
    std::string scheme; // lower case, with "://"
    std::string host;
    std::string port; // text; the scheme's default when the URL names none
    std::string path; // without the leading "/"
};

void ParseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& path);
URLParts ParseURL(const std::string& url);

// Receives each piece of the response body as it arrives; may raise RuntimeError.
using BodySink = std::function<void(const char* data, size_t size)>;

// The request body as the client sends it: its exact length is known before the first byte goes
// out, its bytes are pulled piece by piece as the connection takes them, and it can be sent
// again from the start (a redirect that keeps the method, a retry on a fresh connection).
class RequestBody {
public:
    virtual ~RequestBody() = default;
    virtual uint64_t Size() const = 0;
    // Up to size bytes into data; 0 only once all Size() bytes have been read. May raise
    // RuntimeError.
    virtual size_t Read(char* data, size_t size) = 0;
    // Back to the first byte.
    virtual void Rewind() = 0;
};

// Bounds on one POST; 0 leaves a bound out.
struct Limits {
    // The whole transfer, from the first request to the answer's last byte, every redirect
    // included; once it is over the transfer fails with 12002 as any other time-out.
    uint64_t seconds = 0;
    // The final answer's body: one whose Content-Length is larger fails before a byte of it is
    // read, one without length (or chunked) as soon as it grows past the bound; 40100 either way.
    uint64_t max_bytes = 0;
};

// The CA bundle that replaces the system store, when the environment names one
// (CURL_CA_BUNDLE, else SSL_CERT_FILE); nullptr when it names none.
const char* CaBundleFromEnvironment();

// The text as a number when it is nothing but decimal digits and fits 64 bits; nullopt for
// anything else (the empty text, a sign, a fraction, blanks).
std::optional<uint64_t> WholeNumber(std::string_view text);

// POSTs body to url with the extra header text (lines separated by CR LF) and hands the response
// body to sink piece by piece. Progress, the final response's header values and the running byte
// count go into section "Params" of work_file. A proxy takes every request, ahead of the
// environment's settings (no_proxy included); an empty proxy means the environment's proxy
// settings (http_proxy, https_proxy, all_proxy, no_proxy).
//
// The request goes to exactly the host, port and path that ParseURL finds in url; the path is
// sent as written (no dot segments removed, "?" and "#" kept), only blanks, control characters
// and bytes above 127 percent-encoded. Each line of the header text must be "Name: value";
// a line without a colon, with a name that is no HTTP token, or that names Content-Length,
// Transfer-Encoding or Host (the request's own framing) fails the request with 12153 before
// anything is sent. No header the job did not ask for is added but User-Agent, Host,
// Content-Length and the no-cache pair. Only 301, 302, 303, 307 and 308 are followed (at most
// ten), 301 to 303 as a GET without body; a redirect from https to anything but https fails with
// 12156 before anything is sent to the new address. limits bounds the time and the answer's size.
std::string HTTPPostData(const std::string& url, const std::string& proxy,
                         const std::string& headers, RequestBody& body, const BodySink& sink,
                         const std::string& work_file, const Limits& limits);

// The same as a GET without body and without any progress report; the body is kept in memory.
std::string HTTPGetData(const std::string& url, const std::string& proxy,
                        std::vector<char>& response);

// name "=" value form-encoded byte by byte: blank -> "+", digits and ASCII letters kept, every
// other byte "%XX" in upper-case hex.
std::string URLEncodeField(const std::string& name, const std::string& value);

// One response value of the final response, as the work file receives it.
enum class InfoLevel : int {
    ContentType = 1,
    ContentLength = 5,
    LastModified = 11,
    Version = 18,
    StatusCode = 19,
    StatusText = 20,
};

// The header values of the final response, as libcurl read them.
struct ResponseInfo {
    std::string version;                                      // "HTTP/1.1"
    std::string status_code;                                  // decimal text
    std::string status_text;                                  // reason phrase
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order

    // The value of the first header of that name (case-insensitive), or nullptr.
    const std::string* Header(std::string_view name) const;
    // The value asked for; false (and empty text) when the response lacks it.
    bool Query(InfoLevel level, std::string& value) const;
};

// Writes one value of the response into the INI file (an empty value when the response lacks
// it); returns whether the response had it.
bool SaveQueryInfo(const ResponseInfo& request, InfoLevel info_level, const std::string& ini_path,
                   const std::string& section, const std::string& key);

// The internet error number and text for a libcurl result. os_errno and verify_result refine
// the connection and certificate failures (CURLINFO_OS_ERRNO, CURLINFO_SSL_VERIFYRESULT).
struct InetError {
    int32_t number;
    std::string description;
};
InetError MapCurlError(int curl_code, long os_errno = 0, long verify_result = 0);
// The table's text for an internet error number, "Error " + number for one it lacks.
std::string InetErrorText(int32_t number);

// Raises the RuntimeError that describes a failed step: the mapped number and text, the source.
[[noreturn]] void RaiseInetError(const std::string& source, int curl_code, long os_errno = 0,
                                 long verify_result = 0);

// Writes one value into an INI file; every write is also appended as "key=value" to the file
// named by $CARROW_TRACE when it is set, which shows the whole sequence of writes for diagnosis.
void WriteValue(const std::string& ini_path, const std::string& section, const std::string& key,
                const std::string& value);
// The same for one key of section "Params" of the work file.
void WriteWorkValue(const std::string& work_file, const std::string& key, const std::string& value);
// Several values of the work file in one write of it (a state and what comes with it).
void WriteWorkValues(const std::string& work_file,
                     const std::vector<std::pair<std::string, std::string>>& values);

} // namespace MyMInfHTTP
