// The alerts' queue, its delivery thread and their JSON.
#include "lintor/core/AlertSender.h"

#include "common/Convert.h"
#include "common/MInfCommon.h"
#include "lintor/core/LocalTime.h"

#include <QMetaObject>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <curl/curl.h>

namespace {

// The CA bundle that replaces the system store when the environment names one: the same choice
// as the transfer handler's.
const char* CaBundleFromEnvironment() {
    // Looked up in this order, and the first variable that is set wins; a variable set to an empty
    // value counts as unset.
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return nullptr;
}

std::string Lower(std::string text) {
    // Cast through unsigned char because std::tolower is undefined for negative values, so a
    // scheme written HTTPS is still taken.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One part of a parsed address; empty when it has none.
std::string UrlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    // Any failure, such as a part the address does not have, gives an empty text; a part that is
    // found is freed with curl_free after it is copied.
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr)
        return {};
    std::string text = value;
    curl_free(value);
    return text;
}

// The scheme, host and port of a checked address: what the log may say of it.
std::string Where(const std::string& address) {
    CURLU* url = curl_url();
    std::string where = "https://";
    if (url != nullptr && curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        where += UrlPart(url, CURLUPART_HOST);
        const std::string port = UrlPart(url, CURLUPART_PORT);
        if (!port.empty())
            where += ":" + port;
    }
    curl_url_cleanup(url);
    return where;
}

bool IsTokenChar(unsigned char c) {
    // The characters an HTTP field name may hold: letters, digits and these fifteen signs.
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void AppendJsonStringOrNull(std::string& out, const std::string& text) {
    // An empty field goes out as JSON null rather than an empty string.
    if (text.empty())
        out += "null";
    else
        out += Convert::JsonString(text);
}

// The local time with its offset: 2026-03-29T02:05:00+01:00.
size_t Discard(char*, size_t size, size_t count, void*) {
    // Claims the whole answer as handled and keeps none of it; returning less than size * count
    // would make libcurl fail the transfer.
    return size * count;
}

int AbortWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return aborts the transfer. libcurl calls this periodically even while no data
    // moves, so the destructor's stopping_ ends a delivery under way.
    return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

} // namespace

std::string AlertSender::CheckUrl(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return "AlertUrl: the address cannot be read (out of memory)";
    std::string problem;
    // CURLU_NON_SUPPORT_SCHEME lets an address with an unknown scheme parse, so it gets the scheme
    // message below instead of "not an address".
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        UrlPart(parsed, CURLUPART_HOST).empty()) {
        problem = "AlertUrl: not an address (https://HOST/PATH)";
    } else {
        const std::string scheme = Lower(UrlPart(parsed, CURLUPART_SCHEME));
        if (scheme == "http")
            problem = "AlertUrl: only https:// addresses are taken: over http:// the alerts and "
                      "their header would be sent in the clear";
        else if (scheme != "https")
            problem = "AlertUrl: only https:// addresses are taken";
        else if (!UrlPart(parsed, CURLUPART_USER).empty() ||
                 !UrlPart(parsed, CURLUPART_PASSWORD).empty())
            problem = "AlertUrl: the address holds a user name or password; credentials belong "
                      "in AlertHeader";
    }
    // The problem is collected rather than returned early, so the handle is cleaned up on every
    // path.
    curl_url_cleanup(parsed);
    return problem;
}

std::string AlertSender::CheckHeader(const std::string& header) {
    const std::string_view text = Convert::TrimBlanks(header);
    const auto control = std::find_if(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // A tab is allowed inside the value; a CR or LF would let the value start a header line of
        // its own.
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
    if (control != text.end())
        return "AlertHeader: the header holds a line break or another control character";
    const size_t colon = text.find(':');
    // Rules: the name is not empty, the name is all token characters (so "X Key: v" is refused),
    // and the value is not blank after trimming.
    if (colon == std::string_view::npos || colon == 0 ||
        !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); }) ||
        Convert::TrimBlanks(text.substr(colon + 1)).empty())
        return "AlertHeader: not a header (Name: value)";
    return {};
}

std::unique_ptr<AlertSender> AlertSender::Create(const std::string& url, const std::string& station,
                                                 Log log, std::string& problem, Timing timing) {
    // Cleared first, so a null result with an empty problem means no alerts were asked for, not a
    // refusal.
    problem.clear();
    const std::string address(Convert::TrimBlanks(url));
    if (address.empty())
        return nullptr;
    problem = CheckUrl(address);
    if (!problem.empty())
        return nullptr;
    return std::unique_ptr<AlertSender>(
        new AlertSender(address, station, std::move(log), std::move(timing)));
}

AlertSender::AlertSender(std::string url, std::string station, Log log, Timing timing)
    : url_(std::move(url)), where_(Where(url_)), station_(std::move(station)), log_(std::move(log)),
      timing_(std::move(timing)) {
    // Paired with curl_global_cleanup in the destructor; it runs before the worker can make its
    // first transfer.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    worker_ = std::thread([this] { Run(); });
}

AlertSender::~AlertSender() {
    {
        // stop_ is set under the mutex so Run cannot miss it between its check and its wait.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The atomic is read without the lock by the progress callback, which aborts a transfer that
    // is running.
    stopping_ = true;
    wake_.notify_all();
    // Joined before the queue and the log lines are read, so no other thread touches them any
    // more.
    if (worker_.joinable())
        worker_.join();
    // Lines that Tell queued for the event loop but that were not yet given are given here.
    DrainLog();
    if (!queue_.empty() && log_)
        log_(std::to_string(queue_.size()) + (queue_.size() == 1 ? " alert" : " alerts") + " to " +
             where_ + " not delivered: the program stopped");
    curl_global_cleanup();
}

std::string AlertSender::SetHeader(const std::string& header) {
    // The header is stored as "Name: value" with one blank after the colon: "  X-Key:abc " becomes
    // "X-Key: abc". A blank text removes the header.
    const std::string_view text = Convert::TrimBlanks(header);
    std::string taken;
    if (!text.empty()) {
        if (std::string problem = CheckHeader(header); !problem.empty())
            return problem;
        const size_t colon = text.find(':');
        taken = std::string(text.substr(0, colon)) + ": " +
                std::string(Convert::TrimBlanks(text.substr(colon + 1)));
    }
    // Run copies header_ under this lock before each delivery, so a change applies from the next
    // delivery on.
    std::lock_guard lock(mutex_);
    header_ = std::move(taken);
    return {};
}

void AlertSender::Send(Alert alert) {
    // Built outside the lock; only the queue work needs it.
    std::string body = Json(station_, alert);
    {
        std::lock_guard lock(mutex_);
        // A queue_limit of 0 acts as 1.
        const size_t limit = std::max<size_t>(timing_.queue_limit, 1);
        // Run only ever delivers the front, so only the front can be in flight. Example: with
        // limit 100, 100 waiting and the front in flight, the second alert is dropped. With limit
        // 1 and the only alert in flight, nothing is dropped and the queue grows to 2.
        while (queue_.size() >= limit) {
            // The oldest goes, unless it is being delivered now.
            auto oldest = queue_.begin();
            if (oldest->id == in_flight_)
                ++oldest;
            if (oldest == queue_.end())
                break;
            queue_.erase(oldest);
            // dropped_ is the total reported by Counts; dropped_untold_ is reset once the log has
            // been told.
            ++dropped_;
            ++dropped_untold_;
        }
        queue_.push_back({next_id_++, std::move(body)});
    }
    wake_.notify_all();
}

void AlertSender::Send(const DeskNotice& notice) {
    Alert alert;
    alert.event = DeskEventName(notice.event);
    alert.document = notice.document;
    alert.printer = notice.printer;
    alert.text = notice.body.empty() ? notice.summary : notice.summary + ": " + notice.body;
    alert.time = std::chrono::system_clock::now();
    Send(std::move(alert));
}

std::string AlertSender::Json(const std::string& station, const Alert& alert) {
    std::string out = "{\"station\":";
    out += Convert::JsonString(station);
    out += ",\"event\":";
    out += Convert::JsonString(alert.event);
    out += ",\"time\":";
    out += Convert::JsonString(LocalTime::Iso8601(alert.time));
    out += ",\"document\":";
    AppendJsonStringOrNull(out, alert.document);
    out += ",\"printer\":";
    AppendJsonStringOrNull(out, alert.printer);
    out += ",\"text\":";
    out += Convert::JsonString(alert.text);
    out += "}";
    return out;
}

AlertSender::Tally AlertSender::Counts() const {
    std::lock_guard lock(mutex_);
    return {delivered_, dropped_, queue_.size(), failing_};
}

void AlertSender::Run() {
    using Steady = std::chrono::steady_clock;
    // The lock is held throughout, except during Deliver and inside the waits.
    std::unique_lock lock(mutex_);
    Steady::time_point retry_at{};
    for (;;) {
        if (stop_)
            return;
        // Woken by Send, the destructor or a spurious wakeup; each case loops back to the checks.
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        // A Send during the backoff wakes the thread, but it waits again until retry_at, so new
        // alerts do not shorten the wait.
        if (failures_ > 0 && Steady::now() < retry_at) {
            wake_.wait_until(lock, retry_at);
            continue;
        }
        // The item and the header are copied so the lock can be released during the network
        // transfer, letting Send and SetHeader go on meanwhile.
        const Waiting item = queue_.front();
        const std::string header = header_;
        // Marks the front so that Send's overflow loop does not erase the alert being delivered.
        in_flight_ = item.id;
        lock.unlock();
        std::string why;
        const bool delivered = Deliver(item.body, header, why);
        lock.lock();
        in_flight_ = 0;
        if (delivered) {
            // The front is popped only if it is still the delivered item.
            if (!queue_.empty() && queue_.front().id == item.id)
                queue_.pop_front();
            ++delivered_;
            failures_ = 0;
            if (failing_ || dropped_untold_ > 0) {
                std::string line = failing_ ? "Alerts to " + where_ + " are delivered again"
                                            : "Alerts to " + where_ + " are delivered";
                if (dropped_untold_ > 0)
                    line += "; " + std::to_string(dropped_untold_) +
                            (dropped_untold_ == 1 ? " was" : " were") + " dropped, more than " +
                            std::to_string(timing_.queue_limit) + " waiting";
                failing_ = false;
                dropped_untold_ = 0;
                Tell(line);
            }
        } else if (!stop_) {
            ++failures_;
            const auto& backoff = timing_.backoff;
            // failures_ 1 uses backoff[0]; the 7th failure in a row clamps index 6 to the last
            // entry. An empty list waits 10 s.
            const std::chrono::milliseconds wait =
                backoff.empty() ? std::chrono::milliseconds(10000)
                                : backoff[std::min<size_t>(static_cast<size_t>(failures_ - 1),
                                                           backoff.size() - 1)];
            retry_at = Steady::now() + wait;
            // Only the first failure of a spell is logged; why holds libcurl's text or the HTTP
            // status, never the header.
            if (!failing_) {
                failing_ = true;
                Tell("Alerts to " + where_ + " cannot be delivered: " + why +
                     "; they are kept and tried again");
            }
        }
    }
}

bool AlertSender::Deliver(const std::string& body, const std::string& header, std::string& why) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        why = "libcurl could not start a transfer";
        return false;
    }
    char error[CURL_ERROR_SIZE] = {};
    // An empty Expect removes the Expect: 100-continue header libcurl may add to a POST, so the
    // body is sent without waiting.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    if (!header.empty())
        headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    // With https only and redirects not followed, the body and the header go to no address but
    // url_.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = CaBundleFromEnvironment())
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    // The option keeps libcurl from using signals, so its timeouts work on this worker thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timing_.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(timing_.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "lintor/" LINTOR_VERSION);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // The header goes to the receiver alone, never to a proxy on the way.
    curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    // libcurl does not copy the body here; it stays valid because body outlives curl_easy_perform.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    // Progress must be enabled, or the transfer-info callback is never called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &AbortWhenStopping);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &stopping_);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    // Read before cleanup; it stays 0 when no answer came.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        why = MInfCommon::OneLine(error[0] != '\0' ? error : curl_easy_strerror(rc));
        return false;
    }
    // Any answer outside 2xx, including a redirect that is not followed, counts as a failure and
    // is retried.
    if (status < 200 || status > 299) {
        why = "the receiver answered HTTP " + std::to_string(status);
        return false;
    }
    return true;
}

void AlertSender::Tell(const std::string& message) {
    // Called with the mutex held.
    const bool first = log_lines_.empty();
    log_lines_.push_back(message);
    // Only the line that finds the list empty posts a DrainLog; later lines join the same batch.
    // The queued call runs on context_'s thread, the one that made the sender.
    if (first)
        QMetaObject::invokeMethod(
            &context_, [this] { DrainLog(); }, Qt::QueuedConnection);
}

void AlertSender::DrainLog() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        // The lines are taken under the lock but given outside it, so a log callback that calls
        // Counts or Send does not deadlock.
        lines.swap(log_lines_);
    }
    if (log_)
        for (const std::string& line : lines)
            log_(line);
}
