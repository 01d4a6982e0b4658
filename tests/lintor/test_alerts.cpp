// Alerts from a station without a window: the address and header checks (never showing either),
// the JSON of every field, and delivery to a real HTTPS receiver of the test's own: each event's
// JSON and the header as received, a receiver down and back, one not trusted, one that stalls,
// one that answers an error, and a queue that overflows.
#include "common/MInfCommon.h"
#include "lintor/core/AlertSender.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/DeskNotices.h"
#include "tests/tools/AlertReceiver.h"
#include "tests/tools/EventLoopWait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

void EnsureApp() {
    static int argc = 1;
    static char name[] = "lintor_core_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals may be gone by the time static objects are.
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    (void)app;
}

// Environment variables set or removed for one test, and restored.
class ScopedVariables {
public:
    ~ScopedVariables() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        ::tzset();
    }
    void Set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
        ::tzset();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const char* const kSecret = "s3cret-T0KEN";

std::string HeaderOf(const AlertReceiver::Request& request, const std::string& name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? "(none)" : it->second;
}

bool AnyHolds(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

TEST(AlertSender, AddressesAreCheckedWithoutShowingThem) {
    const std::string http = "AlertUrl: only https:// addresses are taken: over http:// the "
                             "alerts and their header would be sent in the clear";
    const std::string other = "AlertUrl: only https:// addresses are taken";
    const std::string bad = "AlertUrl: not an address (https://HOST/PATH)";
    const std::string user = "AlertUrl: the address holds a user name or password; credentials "
                             "belong in AlertHeader";
    const std::pair<std::string, std::string> cases[] = {
        {"https://alerts.example.com/hook/" + std::string(kSecret), ""},
        {"HTTPS://alerts.example.com:8443/hook?key=" + std::string(kSecret), ""},
        {"https://127.0.0.1:9/hook", ""},
        {"https://[::1]:9/hook", ""},
        {"http://alerts.example.com/hook?key=" + std::string(kSecret), http},
        {"http://127.0.0.1:8080/" + std::string(kSecret), http},
        {"ftp://alerts.example.com/" + std::string(kSecret), other},
        {"file:///etc/" + std::string(kSecret), bad},
        {"alerts.example.com/" + std::string(kSecret), bad},
        {"https://", bad},
        {"https://alerts.example.com/a b/" + std::string(kSecret), bad},
        {"https://alerts.example.com/\n/" + std::string(kSecret), bad},
        {"https://me:" + std::string(kSecret) + "@alerts.example.com/hook", user},
        {"https://" + std::string(kSecret) + "@alerts.example.com/hook", user},
    };
    for (const auto& [url, problem] : cases) {
        SCOPED_TRACE(MInfCommon::EscapeControls(url));
        EXPECT_EQ(AlertSender::CheckUrl(url), problem);
        std::string why = "left from before";
        const auto sender = AlertSender::Create(url, "desk", nullptr, why);
        EXPECT_EQ(sender == nullptr, !problem.empty());
        EXPECT_EQ(why, problem);
    }
    for (const char* none : {"", "  \t"}) {
        std::string why = "left from before";
        EXPECT_EQ(AlertSender::Create(none, "desk", nullptr, why), nullptr);
        EXPECT_EQ(why, "") << "an empty address is no alerts, not a problem";
    }
}

TEST(AlertSender, HeadersAreCheckedWithoutShowingThem) {
    const std::string control =
        "AlertHeader: the header holds a line break or another control character";
    const std::string shape = "AlertHeader: not a header (Name: value)";
    const std::string s = kSecret;
    const std::pair<std::string, std::string> cases[] = {
        {"Authorization: Bearer " + s, ""},
        {"  X-Api-Key:" + s + "  ", ""},
        {"X-Key: a\tb " + s, ""},
        {"Bearer " + s, shape},
        {": " + s, shape},
        {"Bad Name: " + s, shape},
        {"X(Key): " + s, shape},
        {"X-Key:", shape},
        {"X-Key:   ", shape},
        {"X-Key: " + s + "\r\nX-Other: 1", control},
        {"X-Key: " + s + "\n", control},
        {"X-Key: \x01" + s, control},
        {"X-Key: " + s + "\x7f", control},
    };
    for (const auto& [header, problem] : cases) {
        SCOPED_TRACE(MInfCommon::EscapeControls(header));
        EXPECT_EQ(AlertSender::CheckHeader(header), problem);
        EXPECT_EQ(problem.find(s), std::string::npos);
    }
}

// Every field of the JSON takes outside text: each is escaped alike, and text that is not UTF-8
// has its bad bytes replaced; an empty document or printer is null.
TEST(AlertSender, EveryFieldOfTheJsonIsEscaped) {
    ScopedVariables env;
    env.Set("TZ", "Europe/London");
    const std::string tricky = "q\"b\\n\nt\tc\x01\x1f"
                               "d\x7f"
                               "x\xff\xc3(\xe9t\xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa8";
    const std::string json_value = "\"q\\\"b\\\\n\\nt\\tc\\u0001\\u001f"
                                   "d\\u007f"
                                   "x\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbdt\xc3\xa9\xe2\x82\xac"
                                   "\xf0\x9f\x96\xa8\"";
    const QString decoded = QString::fromUtf8("q\"b\\n\nt\tc\x01\x1f"
                                              "d\x7f"
                                              "x\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbdt\xc3\xa9"
                                              "\xe2\x82\xac\xf0\x9f\x96\xa8");
    const char* const fields[] = {"station", "event", "document", "printer", "text"};
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        std::string station = "desk";
        Alert alert{"cleared", "", "", "plain", std::chrono::system_clock::from_time_t(1768478400)};
        const std::string f = field;
        (f == "station"    ? station
         : f == "event"    ? alert.event
         : f == "document" ? alert.document
         : f == "printer"  ? alert.printer
                           : alert.text) = tricky;
        const std::string json = AlertSender::Json(station, alert);
        EXPECT_NE(json.find("\"" + f + "\":" + json_value), std::string::npos) << json;
        QJsonParseError error{};
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(json), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
        EXPECT_EQ(object.value(field).toString(), decoded);
        EXPECT_EQ(object.size(), 6);
        for (const char* other : {"document", "printer"})
            EXPECT_TRUE(f == other || object.value(other).isNull()) << other;
    }
}

// The alert's time is local with the zone's offset at that moment, minutes included.
TEST(AlertSender, TheTimeIsLocalWithItsOffset) {
    struct Case {
        const char* zone;
        std::time_t utc;
        const char* text;
    };
    const Case cases[] = {
        {"Europe/London", 1782907200, "2026-07-01T13:00:00+01:00"},
        {"Europe/London", 1768478400, "2026-01-15T12:00:00+00:00"},
        {"America/New_York", 1768478400, "2026-01-15T07:00:00-05:00"},
        {"America/New_York", 1782907200, "2026-07-01T08:00:00-04:00"},
        {"Asia/Kolkata", 1768478400, "2026-01-15T17:30:00+05:30"},
        {"America/St_Johns", 1768478400, "2026-01-15T08:30:00-03:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedVariables env;
        env.Set("TZ", c.zone);
        const Alert alert{"cleared", "", "", "", std::chrono::system_clock::from_time_t(c.utc)};
        EXPECT_EQ(AlertSender::Json("s", alert),
                  std::string("{\"station\":\"s\",\"event\":\"cleared\",\"time\":\"") + c.text +
                      "\",\"document\":null,\"printer\":null,\"text\":\"\"}");
    }
}

// An HTTP proxy on loopback that tunnels CONNECT requests to where they ask, keeping what each
// request said before the tunnel (the proxy's whole view of an https:// request).
class TunnelProxy {
public:
    TunnelProxy() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TunnelProxy() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            Tunnel(client);
            ::close(client);
        }
    }
    // One connection: its request head kept, then bytes passed both ways until either side ends.
    void Tunnel(int client) {
        std::string head;
        char buffer[16384];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            head.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(head);
        }
        int port = 0;
        if (std::sscanf(head.c_str(), "CONNECT 127.0.0.1:%d ", &port) != 1)
            return;
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
            ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
            pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            while (!stopping_ && ::poll(fds, 2, 100) >= 0) {
                bool ended = false;
                for (int i = 0; i < 2; ++i) {
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                    ended =
                        ended || n <= 0 ||
                        ::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
                }
                if (ended)
                    break;
            }
        }
        ::close(upstream);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A sender against the receiver; its log lines kept as the owner's event loop hands them over.
class AlertDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(receiver_.Ok()) << "the openssl command could not make a certificate";
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy",
              "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"})
            env_.Set(name, std::nullopt);
        env_.Set("CURL_CA_BUNDLE", receiver_.CaFile());
        receiver_.Start();
    }

    static AlertSender::Timing Quick() {
        AlertSender::Timing timing;
        timing.timeout = 3s;
        timing.connect_timeout = 2s;
        timing.backoff = {100ms, 200ms, 300ms};
        return timing;
    }
    std::unique_ptr<AlertSender> Sender(const std::string& url,
                                        AlertSender::Timing timing = Quick()) {
        std::string problem;
        auto sender = AlertSender::Create(
            url, "Front desk", [this](const std::string& line) { log_.push_back(line); }, problem,
            std::move(timing));
        EXPECT_EQ(problem, "");
        return sender;
    }
    static Alert Numbered(int n) {
        return {"needs_attention", "TEQ/REF-" + std::to_string(n), "", "alert " + std::to_string(n),
                std::chrono::system_clock::now()};
    }
    // The alerts' numbers in what the receiver got, in order.
    std::vector<int> ReceivedNumbers() const {
        std::vector<int> numbers;
        for (const auto& r : receiver_.Received()) {
            const QJsonObject o =
                QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
            numbers.push_back(o.value("text").toString().mid(6).toInt());
        }
        return numbers;
    }
    // Runs the event loop a while, so that a line that should not come would.
    static void Linger(int ms) {
        WaitUntil([] { return false; }, ms);
    }

    ScopedVariables env_;
    AlertReceiver receiver_;
    std::vector<std::string> log_;
};

// One notice of each event, as DeskNotices gives them, arrives as its JSON with the header; a
// header refused later leaves the one before in use.
TEST_F(AlertDelivery, EachEventArrivesAsItsJsonWithTheHeader) {
    auto sender = Sender(receiver_.Url("/hook"));
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->SetHeader(std::string("Authorization: Bearer ") + kSecret), "");
    EXPECT_NE(sender->SetHeader("Authorization: x\r\nX-Other: y"), "");

    DeskNotices notices;
    std::vector<DeskNotice> sent;
    auto add = [&](std::vector<DeskNotice> given) {
        for (DeskNotice& n : given)
            sent.push_back(std::move(n));
    };
    add(notices.PollFailure(MInfCommon::OneLine(kTeLoginFailed)));
    add(notices.PrintEnded(JournalState::Submitted, "Office \"A\"", "TEQ/REF-1"));
    add(notices.Counts({0, 0, 1}, "TEQ/REF-2"));
    add(notices.PrintEnded(JournalState::Printed, ""));
    ASSERT_EQ(sent.size(), 4u);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    for (const DeskNotice& n : sent)
        sender->Send(n);
    ASSERT_TRUE(WaitUntil([&] { return receiver_.Received().size() >= 4; }, 20000));

    struct Expected {
        const char* event;
        const char* document; // nullptr: null
        const char* printer;  // nullptr: null
        const char* text_start;
    };
    const Expected expected[] = {
        {"login_refused", nullptr, nullptr, "The TE refused the login: Auto Print cannot"},
        {"printer_stopped", "TEQ/REF-1", "Office \"A\"", "The printer 'Office \"A\"' is stopped: "},
        {"needs_attention", "TEQ/REF-2", nullptr, "A document needs attention: Tools, Print"},
        {"cleared", nullptr, "Office \"A\"", "Auto Print is printing again: The printer"},
    };
    const auto received = receiver_.Received();
    ASSERT_EQ(received.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].event);
        const auto& r = received[i];
        EXPECT_EQ(HeaderOf(r, "Authorization"), std::string("Bearer ") + kSecret);
        EXPECT_EQ(HeaderOf(r, "X-Other"), "(none)");
        EXPECT_EQ(HeaderOf(r, "Content-Type"), "application/json");
        QJsonParseError error{};
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromStdString(r.body), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << r.body;
        EXPECT_EQ(o.keys(),
                  (QStringList{"document", "event", "printer", "station", "text", "time"}));
        EXPECT_EQ(o.value("station").toString(), "Front desk");
        EXPECT_EQ(o.value("event").toString(), expected[i].event);
        for (const auto& [key, value] : {std::pair{"document", expected[i].document},
                                         std::pair{"printer", expected[i].printer}}) {
            if (value == nullptr)
                EXPECT_TRUE(o.value(key).isNull()) << key;
            else
                EXPECT_EQ(o.value(key).toString(), QString::fromUtf8(value)) << key;
        }
        EXPECT_TRUE(o.value("text").toString().startsWith(expected[i].text_start))
            << o.value("text").toString().toStdString();
        const QDateTime time = QDateTime::fromString(o.value("time").toString(), Qt::ISODate);
        EXPECT_TRUE(time.isValid() && time >= before && time <= QDateTime::currentDateTime())
            << o.value("time").toString().toStdString();
    }
    Linger(200);
    EXPECT_EQ(log_, std::vector<std::string>{});
    EXPECT_EQ(sender->Counts().delivered, 4u);
}

// A receiver that is down: the alerts wait and are tried again at longer intervals; once it is
// back each arrives once, in order. The log has one line when delivery fails and one when it
// works again, naming the receiver by host and port only.
TEST_F(AlertDelivery, AReceiverDownThenBackGetsEachAlertOnceWithOneLogLineEachWay) {
    const std::string url = receiver_.Url(std::string("/hook/") + kSecret);
    receiver_.Stop();
    auto sender = Sender(url);
    sender->Send(Numbered(1));
    sender->Send(Numbered(2));
    ASSERT_TRUE(WaitUntil([&] { return !log_.empty(); }, 10000));
    Linger(1000); // several tries
    ASSERT_EQ(log_.size(), 1u) << log_.back();
    const std::string where = "https://127.0.0.1:" + std::to_string(receiver_.Port());
    EXPECT_EQ(log_[0].rfind("Alerts to " + where + " cannot be delivered: ", 0), 0u) << log_[0];
    EXPECT_TRUE(sender->Counts().failing);
    EXPECT_EQ(sender->Counts().waiting, 2u);

    receiver_.Start();
    ASSERT_TRUE(WaitUntil([&] { return log_.size() >= 2; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return receiver_.Received().size() >= 2; }, 10000));
    Linger(500);
    EXPECT_EQ(ReceivedNumbers(), (std::vector<int>{1, 2}));
    EXPECT_EQ(log_,
              (std::vector<std::string>{log_[0], "Alerts to " + where + " are delivered again"}));
    EXPECT_FALSE(AnyHolds(log_, kSecret));
    const AlertSender::Tally tally = sender->Counts();
    EXPECT_EQ(tally.delivered, 2u);
    EXPECT_EQ(tally.waiting, 0u);
    EXPECT_FALSE(tally.failing);
}

// A receiver whose certificate the store does not trust gets nothing, not even the header: the
// refusal is logged once however often it is tried, and the header is not in the line.
TEST_F(AlertDelivery, AnUntrustedReceiverGetsNothingAndIsLoggedOnce) {
    AlertReceiver untrusted;
    ASSERT_TRUE(untrusted.Ok());
    untrusted.Start();
    auto sender = Sender(untrusted.Url());
    EXPECT_EQ(sender->SetHeader(std::string("X-Api-Key: ") + kSecret), "");
    sender->Send(Numbered(1));
    ASSERT_TRUE(WaitUntil([&] { return !log_.empty(); }, 10000));
    Linger(1000);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("cannot be delivered: SSL certificate problem"), std::string::npos)
        << log_[0];
    EXPECT_FALSE(AnyHolds(log_, kSecret));
    EXPECT_TRUE(untrusted.Received().empty());
    EXPECT_EQ(sender->Counts().delivered, 0u);
}

// A receiver that answers an error has not taken the alert: it is tried again until one that
// takes it; a redirect is not followed.
TEST_F(AlertDelivery, AnErrorAnswerIsTriedAgainUntilTaken) {
    for (const int status : {500, 404, 302}) {
        SCOPED_TRACE(status);
        log_.clear();
        const size_t before = receiver_.Received().size();
        receiver_.Answer(status);
        auto sender = Sender(receiver_.Url());
        sender->Send(Numbered(status));
        ASSERT_TRUE(WaitUntil([&] { return !log_.empty(); }, 10000));
        ASSERT_TRUE(WaitUntil([&] { return receiver_.Received().size() >= before + 2; }, 10000));
        EXPECT_NE(log_[0].find("cannot be delivered: the receiver answered HTTP " +
                               std::to_string(status)),
                  std::string::npos)
            << log_[0];
        receiver_.Answer(200);
        ASSERT_TRUE(WaitUntil([&] { return log_.size() >= 2; }, 10000));
        EXPECT_EQ(log_.size(), 2u);
        EXPECT_EQ(sender->Counts().delivered, 1u);
    }
}

// A receiver that holds its answer: Send returns at once all the same; the delivery ends at its
// time-out and is tried again, and every alert arrives once the receiver answers.
TEST_F(AlertDelivery, AStallingReceiverHoldsUpNoCaller) {
    receiver_.Stall(true);
    AlertSender::Timing timing = Quick();
    timing.timeout = 1s;
    auto sender = Sender(receiver_.Url(), timing);
    QElapsedTimer clock;
    clock.start();
    for (int n = 1; n <= 5; ++n)
        sender->Send(Numbered(n));
    EXPECT_LT(clock.elapsed(), 500) << "Send waited for the receiver";
    ASSERT_TRUE(WaitUntil([&] { return !log_.empty(); }, 10000));
    EXPECT_NE(log_[0].find("cannot be delivered: "), std::string::npos);
    EXPECT_EQ(sender->Counts().delivered, 0u);
    receiver_.Stall(false);
    ASSERT_TRUE(WaitUntil([&] { return sender->Counts().delivered == 5; }, 20000));
    // At least once: the first one, whose answer never came, may have arrived more than once.
    std::vector<int> numbers = ReceivedNumbers();
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5}));
    Linger(200);
    EXPECT_EQ(log_.size(), 2u);
}

// Ending the sender while a delivery stalls does not wait for the time-out; what waited is
// counted in one line.
TEST_F(AlertDelivery, EndingWhileADeliveryStallsIsPromptAndCountsWhatWaited) {
    receiver_.Stall(true);
    AlertSender::Timing timing = Quick();
    timing.timeout = 120s;
    auto sender = Sender(receiver_.Url(), timing);
    for (int n = 1; n <= 3; ++n)
        sender->Send(Numbered(n));
    ASSERT_TRUE(WaitUntil([&] { return !receiver_.Received().empty(); }, 10000));
    QElapsedTimer clock;
    clock.start();
    sender.reset();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "3 alerts to https://127.0.0.1:" + std::to_string(receiver_.Port()) +
                        " not delivered: the program stopped"}));
    receiver_.Stall(false);
}

// A queue full while the receiver is down drops its oldest alerts; the line that says delivery
// works again says how many.
TEST_F(AlertDelivery, AFullQueueDropsTheOldestAndTellsHowMany) {
    receiver_.Stop();
    AlertSender::Timing timing = Quick();
    timing.queue_limit = 3;
    timing.backoff = {300ms};
    auto sender = Sender(receiver_.Url(), timing);
    sender->Send(Numbered(1));
    ASSERT_TRUE(WaitUntil([&] { return !log_.empty(); }, 10000));
    for (int n = 2; n <= 11; ++n)
        sender->Send(Numbered(n));
    EXPECT_EQ(sender->Counts().dropped, 8u);
    receiver_.Start();
    ASSERT_TRUE(WaitUntil([&] { return log_.size() >= 2; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return sender->Counts().waiting == 0; }, 10000));
    Linger(300);
    const std::vector<int> numbers = ReceivedNumbers();
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(numbers.back(), 11);
    EXPECT_EQ(log_.size(), 2u);
    EXPECT_NE(log_[1].find("are delivered again; 8 were dropped, more than 3 waiting"),
              std::string::npos)
        << log_[1];
}

// The alert being delivered is not the one a full queue drops, nor is another taken off in its
// place once it is delivered.
TEST_F(AlertDelivery, TheAlertUnderWayIsNotDroppedNorAnotherTakenForIt) {
    receiver_.Stall(true);
    AlertSender::Timing timing = Quick();
    timing.timeout = 120s;
    timing.queue_limit = 2;
    auto sender = Sender(receiver_.Url(), timing);
    sender->Send(Numbered(1));
    ASSERT_TRUE(WaitUntil([&] { return !receiver_.Received().empty(); }, 10000));
    for (int n = 2; n <= 4; ++n)
        sender->Send(Numbered(n));
    receiver_.Stall(false);
    ASSERT_TRUE(WaitUntil([&] { return sender->Counts().waiting == 0; }, 10000));
    EXPECT_EQ(ReceivedNumbers(), (std::vector<int>{1, 4}));
    const AlertSender::Tally tally = sender->Counts();
    EXPECT_EQ(tally.delivered, 2u);
    EXPECT_EQ(tally.dropped, 2u);
}

// Through a proxy from the environment the alert travels in a tunnel: the proxy sees where it
// goes and nothing of the header, which reaches the receiver.
TEST_F(AlertDelivery, AProxySeesNothingOfTheHeader) {
    TunnelProxy proxy;
    env_.Set("https_proxy", proxy.Url());
    auto sender = Sender(receiver_.Url());
    EXPECT_EQ(sender->SetHeader(std::string("Authorization: Bearer ") + kSecret), "");
    sender->Send(Numbered(1));
    ASSERT_TRUE(WaitUntil([&] { return sender->Counts().delivered == 1; }, 10000))
        << (log_.empty() ? "" : log_[0]);
    const std::vector<std::string> requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("CONNECT 127.0.0.1:" + std::to_string(receiver_.Port()), 0), 0u)
        << requests[0];
    EXPECT_EQ(requests[0].find(kSecret), std::string::npos) << requests[0];
    ASSERT_EQ(receiver_.Received().size(), 1u);
    EXPECT_EQ(HeaderOf(receiver_.Received()[0], "Authorization"), std::string("Bearer ") + kSecret);
}

} // namespace
