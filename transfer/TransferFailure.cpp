// The detail of a failed transfer: which peer, what cause, no password.
#include "transfer/TransferFailure.h"

#include "common/MInfCommon.h"

#include <cstdlib>
#include <curl/curl.h>
#include <string_view>
#include <system_error>

namespace TransferFailure {

namespace {

using MInfCommon::EqualNoCase;

// Gives the value of a hex digit in either case; -1 for any other character, which lets
// PercentDecoded test both digits of an escape before decoding it.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes each "%XX" into one byte and keeps everything else as written, so a malformed escape
// such as "%4G" or a lone trailing "%" passes through unchanged. Decoded bytes are not scanned
// again: "%2541" becomes "%41", not "A".
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An empty `from` would match at every position and never end the loop, so it changes nothing.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    // The search resumes after the inserted text, so a `to` that contains `from` (a masked URL
    // that still holds the unmasked one, say) is not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A peer named by libcurl's message: "Failed to connect to HOST port N after ...", "Could not
// resolve host: HOST", "Could not resolve proxy: HOST". Empty host when it names none.
struct NamedPeer {
    std::string host;
    std::string port;
};

// Only the message's start is matched. A resolve message yields the host with trailing blanks and
// dots trimmed and no port. "Failed to connect to h port 443 after 5 ms: ..." yields host "h" and
// port "443". Any other text yields an empty host.
NamedPeer PeerInMessage(const std::string& text) {
    NamedPeer peer;
    for (const char* lead : {"Could not resolve host: ", "Could not resolve proxy: "}) {
        const std::string_view l = lead;
        if (text.compare(0, l.size(), l) == 0) {
            peer.host = text.substr(l.size());
            while (!peer.host.empty() && (peer.host.back() == ' ' || peer.host.back() == '.'))
                peer.host.pop_back();
            return peer;
        }
    }
    const std::string_view lead = "Failed to connect to ";
    if (text.compare(0, lead.size(), lead) != 0)
        return peer;
    const size_t port_at = text.find(" port ", lead.size());
    if (port_at == std::string::npos)
        return peer;
    peer.host = text.substr(lead.size(), port_at - lead.size());
    // Six is the length of " port "; the port is the run of digits after it, empty when none
    // follow.
    const size_t digits = port_at + 6;
    size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    peer.port = text.substr(digits, end - digits);
    return peer;
}

// libcurl's message without what changes from one attempt to the next: the "Failed to connect
// to HOST port N after M ms: " lead (the peer is named anyway).
std::string CauseOf(const std::string& text) {
    const std::string_view lead = "Failed to connect to ";
    if (text.compare(0, lead.size(), lead) == 0) {
        // Keeps what follows the first ": " after the lead, e.g. "Failed to connect to h port 443
        // after 12 ms: Connection refused" gives "Connection refused"; without ": " the whole
        // message is the cause.
        const size_t colon = text.find(": ", lead.size());
        if (colon != std::string::npos)
            return text.substr(colon + 2);
    }
    return text;
}

// Compares case-insensitively after stripping one pair of square brackets from each side, so
// "[::1]" and "::1" match.
bool SameHost(const std::string& a, const std::string& b) {
    std::string_view x = a, y = b;
    // "[::1]" as the URL writes an address, "::1" as libcurl's message may.
    if (x.size() >= 2 && x.front() == '[' && x.back() == ']')
        x = x.substr(1, x.size() - 2);
    if (y.size() >= 2 && y.front() == '[' && y.back() == ']')
        y = y.substr(1, y.size() - 2);
    return EqualNoCase(x, y);
}

// -1 for an empty port, a non-digit, or more than five digits. Five digits are not range-checked:
// "99999" gives 99999. Because -1 never equals a positive primary_port, an unreadable proxy port
// never marks a request as proxied.
long PortNumber(const std::string& port) {
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::strtol(port.c_str(), nullptr, 10);
}

} // namespace

std::optional<ProxyName> NameProxy(const std::string& proxy) {
    std::string_view rest = proxy;
    std::string scheme;
    if (const size_t sep = rest.find("://"); sep != std::string_view::npos) {
        scheme = std::string(rest.substr(0, sep));
        rest.remove_prefix(sep + 3);
    }
    // The path is cut before the "@" search, so an "@" in the path or query is never taken for the
    // end of a user part.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    ProxyName name;
    size_t port_colon = std::string_view::npos;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        name.host = std::string(rest.substr(0, close + 1));
        // Only a colon directly after "]" starts a port; "[::1]x" gets the default port.
        if (close + 1 < rest.size() && rest[close + 1] == ':')
            port_colon = close + 1;
    } else {
        // Without brackets the last colon splits host and port; with no colon the whole rest is
        // the host.
        port_colon = rest.rfind(':');
        name.host = std::string(rest.substr(0, port_colon));
    }
    if (name.host.empty())
        return std::nullopt;
    // The port text is taken as written, without checking for digits; "host:" with nothing after
    // the colon falls back to the default.
    if (port_colon != std::string_view::npos && port_colon + 1 < rest.size())
        name.port = std::string(rest.substr(port_colon + 1));
    else
        name.port = EqualNoCase(scheme, "https") ? "443" : "1080";
    return name;
}

std::string EnvironmentProxy(bool secure) {
    // The null entry skips HTTPS_PROXY for plain http, so one loop serves both schemes.
    const char* const names[] = {secure ? "https_proxy" : "http_proxy",
                                 secure ? "HTTPS_PROXY" : nullptr, "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        if (name == nullptr)
            continue;
        if (const char* value = std::getenv(name))
            return value;
    }
    return std::string();
}

// Works in two passes: first each URL that has a password is replaced by its masked form; then, if
// any password still appears, as written or percent-decoded, the whole text is given up for the
// fallback.
std::string WithoutPasswords(const std::string& text, const std::vector<std::string>& urls,
                             const std::string& fallback) {
    std::string out = text;
    for (const std::string& url : urls)
        if (!MInfCommon::UrlPassword(url).empty())
            ReplaceAll(out, url, MInfCommon::UrlWithoutPassword(url));
    for (const std::string& url : urls) {
        const std::string password = MInfCommon::UrlPassword(url);
        if (password.empty())
            continue;
        if (out.find(password) != std::string::npos ||
            out.find(PercentDecoded(password)) != std::string::npos)
            return fallback;
    }
    return out;
}

std::string Detail(const Facts& f) {
    const std::optional<ProxyName> proxy = NameProxy(f.proxy);
    const NamedPeer named = PeerInMessage(f.error_text);

    // Whether the failure is the proxy's own: its name did not resolve, it refused the tunnel or
    // the SOCKS handshake, or libcurl names it as the peer it could not reach.
    bool at_proxy = false;
    // The failure can be the proxy's only when a proxy setting names a host. A peer named in the
    // message counts as the proxy only when it matches the proxy and not also the target, so a
    // proxy on the target's own host and port is read as the target.
    if (proxy) {
        if (f.curl_code == CURLE_COULDNT_RESOLVE_PROXY || f.curl_code == CURLE_PROXY ||
            f.connect_code >= 300 || f.proxy_verify != 0)
            at_proxy = true;
        else if (!named.host.empty())
            at_proxy =
                SameHost(named.host, proxy->host) &&
                (named.port.empty() || named.port == proxy->port) &&
                !(SameHost(named.host, f.host) && (named.port.empty() || named.port == f.port));
        else if (f.proxy_forced && f.curl_code == CURLE_COULDNT_CONNECT)
            at_proxy = true;
    }
    // Whether the request went through the proxy: the job's proxy always takes it; the
    // environment's only where libcurl did not exempt the host (seen by the port connected to).
    const long proxy_port = proxy ? PortNumber(proxy->port) : -1;
    // An environment proxy is inferred from the port connected to: with target port 443, proxy
    // port 3128 and primary_port 3128 the request went through the proxy. When both ports are
    // equal the route cannot be told apart and is taken as direct.
    const bool via_proxy = proxy && (f.proxy_forced || at_proxy ||
                                     (f.primary_port > 0 && f.primary_port == proxy_port &&
                                      f.primary_port != PortNumber(f.port)));

    const std::string target = f.host + " port " + f.port;
    const std::string proxy_text = proxy ? "the proxy " + proxy->host + " port " + proxy->port : "";
    // E.g. "h port 443 through the proxy p port 3128".
    const std::string peer = at_proxy    ? proxy_text
                             : via_proxy ? target + " through " + proxy_text
                                         : target;

    std::string cause = f.error_text.empty() ? std::string() : CauseOf(f.error_text);
    // For a refused or unreachable connection the OS error text ("Connection refused") replaces
    // libcurl's wording; libcurl's generic text is the last resort when neither gives a cause.
    if (f.os_errno != 0 && (f.curl_code == CURLE_COULDNT_CONNECT || cause.empty()))
        cause = std::generic_category().message(static_cast<int>(f.os_errno));
    if (cause.empty())
        cause = curl_easy_strerror(static_cast<CURLcode>(f.curl_code));

    std::string detail;
    switch (f.curl_code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        if (at_proxy)
            detail = "Cannot find the address of " + proxy_text;
        else if (f.curl_code == CURLE_COULDNT_RESOLVE_PROXY)
            detail = "Cannot find the address of the proxy " + named.host;
        else
            detail = "Cannot find the address of " + (named.host.empty() ? f.host : named.host);
        break;
    case CURLE_COULDNT_CONNECT:
        detail = "Cannot connect to " + peer + ": " + cause;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        // The cases are tried in order: carrow's idle time-out, then no connection yet, then the
        // whole transfer's limit, whose seconds appear only when one was set.
        if (f.idle_ms > 0)
            detail = "No data from " + peer + " for " + std::to_string(f.idle_ms) + " ms";
        else if (!f.connected)
            detail = "No connection to " + peer + " in time";
        else
            detail = "The transfer with " + peer + " took longer than its time limit" +
                     (f.limit_s > 0 ? " of " + std::to_string(f.limit_s) + " s" : "");
        break;
    case CURLE_PARTIAL_FILE:
        detail = peer + ": the connection closed before the whole answer arrived";
        break;
    default:
        // A CONNECT answer of 300 or more means the proxy turned the tunnel down; CURLE_PROXY
        // means it failed to reach the target, for example in the SOCKS handshake.
        if (f.connect_code >= 300 && proxy)
            detail = "The proxy " + proxy->host + " port " + proxy->port +
                     " refused the connection to " + target + ": " + cause;
        else if (f.curl_code == CURLE_PROXY && proxy)
            detail = "The proxy " + proxy->host + " port " + proxy->port + " did not connect to " +
                     target + ": " + cause;
        else
            detail = peer + ": " + cause;
        break;
    }
    // A sentence that begins with the proxy's name ("the proxy ... port ...: cause").
    if (detail.compare(0, 4, "the ") == 0)
        detail[0] = 'T';
    // A password that libcurl's message quoted (a proxy setting it could not parse, say) leaves
    // only libcurl's plain words for the cause.
    return WithoutPasswords(detail, f.secrets,
                            curl_easy_strerror(static_cast<CURLcode>(f.curl_code)));
}

} // namespace TransferFailure
