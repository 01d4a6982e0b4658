// What a failed transfer says after its error number's text: the host and port it was talking to
// (or the proxy in between) and the cause, with no password of the URL or the proxy in it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace TransferFailure {

// A proxy as a message names it: host and port, never its user part.
struct ProxyName {
    std::string host;
    std::string port;
};

// The host and port of a proxy setting, "[scheme://][user[:password]@]host[:port][/]"; without a
// port, libcurl's default (443 for https://, 1080 for every other kind). nullopt for the empty
// text and for one without a host.
std::optional<ProxyName> NameProxy(const std::string& proxy);

// The proxy setting libcurl takes from the environment for a request when the job names none:
// http_proxy for http (never HTTP_PROXY), https_proxy or else HTTPS_PROXY for https, then
// all_proxy, ALL_PROXY. A variable that is set, even empty, ends the search. Empty when none
// applies. Whether no_proxy exempts the request's host is libcurl's decision.
std::string EnvironmentProxy(bool secure);

// The text with each URL's password masked wherever the URL appears in it (as
// MInfCommon::UrlWithoutPassword shows it); when a password still shows anywhere (as written or
// percent-decoded), `fallback` instead.
std::string WithoutPasswords(const std::string& text, const std::vector<std::string>& urls,
                             const std::string& fallback);

// What is known of one failed request.
struct Facts {
    int curl_code = 0;
    long os_errno = 0;         // CURLINFO_OS_ERRNO
    long connect_code = 0;     // CURLINFO_HTTP_CONNECTCODE: the proxy's answer to CONNECT
    long proxy_verify = 0;     // CURLINFO_PROXY_SSL_VERIFYRESULT: an https proxy's certificate
    long primary_port = 0;     // CURLINFO_PRIMARY_PORT: the port connected to, 0 before that
    std::string error_text;    // libcurl's error buffer
    std::string host, port;    // the request's target
    std::string proxy;         // the proxy setting that may apply (the job's or the environment's)
    bool proxy_forced = false; // the job named the proxy: every request goes through it
    bool connected = false;    // a connection stood (to the target or the proxy)
    // carrow's own time-outs: nothing moved for idle_ms, or the transfer's limit is used up.
    long idle_ms = 0;
    long limit_s = 0;
    // URLs whose passwords must not show (the target's, the proxy's).
    std::vector<std::string> secrets;
};

// One sentence without a final full stop, e.g. "Cannot connect to te.example.com port 443:
// Connection refused", "Cannot connect to the proxy proxy.example port 3128: Connection refused",
// "Cannot find the address of nonexistent.invalid". It names the proxy where the failure is the
// proxy's, or the request went through it. The text is the same for every repetition of the same
// failure (no elapsed times, no byte counts).
std::string Detail(const Facts& facts);

} // namespace TransferFailure
