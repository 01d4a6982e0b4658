// te-sim as the TE: the four requests against a real te-sim process serving a known queue.
#include "tesim/Manifest.h"
#include "tests/tesim/TeSimTestSupport.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace tesim_test;

namespace {

// Each test gets a fresh temporary directory, the known queue written into it and a te-sim process
// serving that queue. The members are declared in this order because each one's initializer uses
// the one before it: the queue is built in dir_, and the serve arguments come from queue_.
class TeSimProtocol : public ::testing::Test {
protected:
    // A te-sim that did not start makes every request below meaningless, so the fixture stops here
    // and reports the process's error output.
    void SetUp() override { ASSERT_TRUE(sim_.Started()) << sim_.Errors(); }

    TempDir dir_;
    KnownQueue queue_ = MakeKnownQueue(dir_);
    TeSim sim_{ServeArgs(queue_)};
};

// These are the 17 child names that every DocumentEntry of a list answer must carry, in exactly
// this order. They are compared against te.entry_field_names as a whole vector, so any extra,
// missing or swapped field fails.
const char* const kFieldOrder[] = {
    "DocumentRef",    "DocumentType",    "ContentType", "BusinessDomain", "SupplierId",
    "IntermediaryId", "ProductId",       "TransRef",    "TransCurrency",  "TransAmt",
    "SupplierRef",    "IntermediaryRef", "ClientId",    "UserId",         "QueuedOn",
    "DownloadedOn",   "Status"};

// A login succeeds only for the exact id, password and user triple of one account. Case, an added
// character, an empty part or another account's password all give FAILED with LoginFailed. Every
// success must yield a distinct 32-character session id.
TEST_F(TeSimProtocol, LoginAcceptsOnlyTheAccountsOwnIdPasswordAndUserId) {
    struct Case {
        const char* id;
        const char* password;
        const char* user;
        bool ok;
    };
    const Case cases[] = {
        {"agent", "s3cret", "U1", true},   {"other", "pw2", "U2", true},
        {"agent", "s3cret!", "U1", false}, {"agent", "S3CRET", "U1", false},
        {"agent", "", "U1", false},        {"Agent", "s3cret", "U1", false},
        {"nobody", "s3cret", "U1", false}, {"agent", "s3cret", "U2", false},
        {"agent", "s3cret", "", false},    {"agent", "pw2", "U2", false},
    };
    // This collects every session id from the successful cases; a failed insert means the
    // simulator gave the same id twice.
    std::set<std::string> sessions;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + "/" + c.password + "/" + c.user);
        const Answer answer = PostTe(sim_, LoginRequest(c.id, c.password, c.user));
        // Failures still come back as HTTP 200 with an XML body, so the outcome is read from the
        // parsed return code and never from the status.
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.content_type, "text/xml; charset=UTF-8");
        const TeAnswer te = Parse(answer.body);
        ASSERT_TRUE(te.parsed) << answer.body;
        if (c.ok) {
            EXPECT_EQ(te.return_code, "OK");
            EXPECT_EQ(te.session_id.size(), 32u);
            EXPECT_TRUE(sessions.insert(te.session_id).second) << "a session id came twice";
        } else {
            EXPECT_EQ(te.return_code, "FAILED");
            EXPECT_EQ(te.message_id, "LoginFailed");
            EXPECT_FALSE(te.message.empty());
            EXPECT_TRUE(te.session_id.empty());
        }
    }
}

// The replacement covers the 19 characters of "<SystemLoginType>I<". The closing '<' makes it
// match only the value I, and the value is turned into X while the credentials stay valid.
TEST_F(TeSimProtocol, LoginOfAnotherTypeFails) {
    std::string request = LoginRequest("agent", "s3cret", "U1");
    request.replace(request.find("<SystemLoginType>I<"), 19, "<SystemLoginType>X<");
    EXPECT_EQ(Parse(PostTe(sim_, request).body).message_id, "LoginFailed");
}

// Two sessions of one account are opened so that ending one can be checked against the other,
// which must survive.
TEST_F(TeSimProtocol, LogoutEndsTheSessionAndOnlyThatOne) {
    const std::string a = LogIn(sim_);
    const std::string b = LogIn(sim_);
    ASSERT_FALSE(a.empty());
    const TeAnswer out = Parse(PostTe(sim_, LogoutRequest(a)).body);
    EXPECT_EQ(out.return_code, "OK");
    // Once a session is ended, both a list and a second logout under it give
    // SessionInUseorNotFound; a logout is not accepted twice.
    EXPECT_EQ(Parse(PostTe(sim_, ListRequest(a)).body).message_id, "SessionInUseorNotFound");
    EXPECT_EQ(Parse(PostTe(sim_, LogoutRequest(a)).body).message_id, "SessionInUseorNotFound");
    EXPECT_EQ(Parse(PostTe(sim_, ListRequest(b)).body).return_code, "OK");
}

// This covers three sessions the simulator never issued: an empty one, one with the right length
// and shape, and one made of markup characters. Each is tried with each of the three session-bound
// requests.
TEST_F(TeSimProtocol, RequestsWithoutAValidSessionAreRefused) {
    for (const std::string session : {"", "0123456789ABCDEF0123456789ABCDEF", "<&>"}) {
        SCOPED_TRACE(session);
        for (const std::string& request :
             {ListRequest(session), GetRequest(session, "X1"), LogoutRequest(session)}) {
            const TeAnswer te = Parse(PostTe(sim_, request).body);
            EXPECT_EQ(te.return_code, "FAILED");
            EXPECT_EQ(te.message_id, "SessionInUseorNotFound");
        }
    }
}

// The list must contain all five queued entries, in queue order, each entry having all 17 fields.
TEST_F(TeSimProtocol, ListGivesEveryEntryWithItsSeventeenFieldsInOrder) {
    const Answer answer = PostTe(sim_, ListRequest(LogIn(sim_)));
    const TeAnswer te = Parse(answer.body);
    ASSERT_EQ(te.return_code, "OK") << answer.body;
    // Refs reads TransRef-independent document references in answer order, so this also checks
    // that the order is X1 to X5.
    EXPECT_EQ(Refs(te), (std::vector<std::string>{"X1", "X2", "X3", "X4", "X5"}));
    for (const auto& names : te.entry_field_names)
        EXPECT_EQ(names, std::vector<std::string>(std::begin(kFieldOrder), std::end(kFieldOrder)));
    // The third entry, X3, has been downloaded, so every one of its fields is filled and can be
    // checked value by value.
    const auto& x3 = te.entries[2];
    EXPECT_EQ(x3.at("DocumentType"), "Cover Note");
    EXPECT_EQ(x3.at("ContentType"), "application/pdf");
    EXPECT_EQ(x3.at("BusinessDomain"), "Home");
    EXPECT_EQ(x3.at("SupplierId"), "S3");
    EXPECT_EQ(x3.at("IntermediaryId"), "I3");
    EXPECT_EQ(x3.at("ProductId"), "P3");
    EXPECT_EQ(x3.at("TransRef"), "T3");
    EXPECT_EQ(x3.at("TransCurrency"), "GBP");
    EXPECT_EQ(x3.at("TransAmt"), "10.53");
    EXPECT_EQ(x3.at("SupplierRef"), "POL-3");
    EXPECT_EQ(x3.at("IntermediaryRef"), "OUR-3");
    EXPECT_EQ(x3.at("ClientId"), "C1");
    EXPECT_EQ(x3.at("UserId"), "JSMITH");
    EXPECT_EQ(x3.at("QueuedOn"), "2024-03-02 08:00:00");
    EXPECT_EQ(x3.at("DownloadedOn"), "2024-03-02 10:00:00");
    EXPECT_EQ(x3.at("Status"), "D");
    // An entry that was never downloaded still has a DownloadedOn element, and that element is
    // empty.
    EXPECT_EQ(te.entries[0].at("DownloadedOn"), "");
    // The value with markup characters arrives escaped and reads back whole.
    EXPECT_EQ(te.entries[4].at("DocumentType"), "Cover <&>\"' Note");
    EXPECT_NE(answer.body.find("Cover &lt;&amp;&gt;\"' Note"), std::string::npos);
    // The list is the first child node of Data: nothing stands between them.
    EXPECT_NE(answer.body.find("<Data><DocumentList><DocumentEntry>"), std::string::npos);
}

// Each case is one set of criteria and the references it must select. DocumentType and
// IntermediaryRef match the whole value without regard to case, so "Cover" alone matches nothing.
// Status matches exactly, so "r" finds nothing. QueuedOn matches by calendar day, with two times
// on one day giving the same result. Empty criteria match anything. Several criteria must all
// hold.
TEST_F(TeSimProtocol, ListFiltersByEveryCriterionAnEmptyOneMatchingAny) {
    struct Case {
        std::map<std::string, std::string> criteria;
        std::vector<std::string> refs;
    };
    const Case cases[] = {
        {{{"DocumentType", "Cover Note"}}, {"X1", "X3"}},
        {{{"DocumentType", "cover NOTE"}}, {"X1", "X3"}},
        {{{"DocumentType", "Cover"}}, {}},
        {{{"DocumentType", "Cover <&>\"' Note"}}, {"X5"}},
        {{{"BusinessDomain", "Motor"}}, {"X1", "X4"}},
        {{{"SupplierRef", "POL-2"}}, {"X2"}},
        {{{"IntermediaryRef", "our-4"}}, {"X4"}},
        {{{"ClientId", "C1"}}, {"X1", "X3"}},
        {{{"UserId", "AKHAN"}}, {"X2", "X4"}},
        {{{"QueuedOn", "2024-03-01 00:00:00"}}, {"X1", "X2"}},
        {{{"QueuedOn", "2024-03-01 23:10:00"}}, {"X1", "X2"}},
        {{{"QueuedOn", "2024-02-29 00:00:00"}}, {"X4"}},
        {{{"QueuedOn", "2023-01-01 00:00:00"}}, {}},
        {{{"Status", "R"}}, {"X1", "X4"}},
        {{{"Status", "N"}}, {"X2", "X5"}},
        {{{"Status", "D"}}, {"X3"}},
        {{{"Status", "r"}}, {}},
        {{{"Status", ""}, {"DocumentType", ""}, {"UserId", ""}}, {"X1", "X2", "X3", "X4", "X5"}},
        {{{"ClientId", "C1"}, {"Status", "R"}}, {"X1"}},
        {{{"BusinessDomain", "Home"}, {"QueuedOn", "2024-03-02 12:00:00"}, {"UserId", "JSMITH"}},
         {"X3"}},
        {{{"BusinessDomain", "Home"}, {"UserId", "LCHEN"}}, {}},
    };
    // A single session serves every case; listing does not change the queue, so the cases cannot
    // affect each other.
    const std::string session = LogIn(sim_);
    for (const Case& c : cases) {
        // The label lists the criteria in the map's sorted key order, so a failing case can be
        // identified in the trace.
        std::string label;
        for (const auto& [k, v] : c.criteria)
            label += k + "=" + v + " ";
        SCOPED_TRACE(label);
        const Answer answer = PostTe(sim_, ListRequest(session, c.criteria));
        const TeAnswer te = Parse(answer.body);
        ASSERT_EQ(te.return_code, "OK") << answer.body;
        // Even when nothing matches, the answer must still hold a Data element; it is simply empty
        // rather than absent.
        EXPECT_TRUE(te.has_data);
        EXPECT_EQ(Refs(te), c.refs);
    }
}

// A QueuedOn value that is a word, has month 13, uses another date format or lacks the day and
// time is refused with InvalidRequest. It is not treated as matching nothing.
TEST_F(TeSimProtocol, ListRefusesAQueuedOnThatIsNoDate) {
    const std::string session = LogIn(sim_);
    for (const std::string bad : {"yesterday", "2024-13-01 00:00:00", "01/03/2024", "2024-03"}) {
        SCOPED_TRACE(bad);
        const TeAnswer te = Parse(PostTe(sim_, ListRequest(session, {{"QueuedOn", bad}})).body);
        EXPECT_EQ(te.return_code, "FAILED");
        EXPECT_EQ(te.message_id, "InvalidRequest");
    }
}

// The body must be the PDF's exact bytes. Afterwards X1 must be listed with status D and a
// DownloadedOn time stamped during the request.
TEST_F(TeSimProtocol, GetDocumentSendsThePdfAndMarksItDownloaded) {
    const std::string session = LogIn(sim_);
    // The request is bracketed by two clock readings so the recorded download time can be checked
    // against real time.
    const std::time_t before = std::time(nullptr);
    const Answer answer = PostTe(sim_, GetRequest(session, "X1"));
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "application/pdf");
    EXPECT_EQ(answer.body, queue_.pdf.at("X1"));

    // X1 joins X3, which was already downloaded, and X1 comes first because the list keeps queue
    // order.
    const TeAnswer list = Parse(PostTe(sim_, ListRequest(session, {{"Status", "D"}})).body);
    EXPECT_EQ(Refs(list), (std::vector<std::string>{"X1", "X3"}));
    const std::string stamp = list.entries[0].at("DownloadedOn");
    // The 19 characters are the "YYYY-MM-DD HH:MM:SS" form.
    ASSERT_EQ(stamp.size(), 19u) << stamp;
    std::tm tm{};
    ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << stamp;
    // Setting tm_isdst to -1 lets mktime decide whether daylight saving applies, so the local time
    // stamp is not off by an hour.
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    // The stamp has whole-second resolution, so one second of slack on each side covers rounding
    // at the edges.
    EXPECT_GE(when, before - 1);
    EXPECT_LE(when, after + 1);
    // The other documents keep their state.
    EXPECT_EQ(list.entries[1].at("DownloadedOn"), "2024-03-02 10:00:00");
    // X1 had status R before the download; now only X4 is left with that status.
    EXPECT_EQ(Refs(Parse(PostTe(sim_, ListRequest(session, {{"Status", "R"}})).body)),
              std::vector<std::string>{"X4"});
}

// A reference must match a queued one exactly: an unknown one, a different case or a trailing
// space gives DocumentURLExpired, as XML rather than a PDF. An empty reference is InvalidRequest
// instead.
TEST_F(TeSimProtocol, GetDocumentOfARefNotQueuedIsExpired) {
    const std::string session = LogIn(sim_);
    for (const std::string ref : {"X9", "x1", "X1 "}) {
        SCOPED_TRACE(ref);
        const Answer answer = PostTe(sim_, GetRequest(session, ref));
        EXPECT_EQ(answer.content_type, "text/xml; charset=UTF-8");
        EXPECT_EQ(Parse(answer.body).message_id, "DocumentURLExpired");
    }
    EXPECT_EQ(Parse(PostTe(sim_, GetRequest(session, "")).body).message_id, "InvalidRequest");
}

// Removing doc2.pdf after login makes the Get of X2 fail with SystemError, so this test relies on
// the known queue storing X2's PDF in that file.
TEST_F(TeSimProtocol, ADocumentWhoseFileWentAwayIsASystemError) {
    const std::string session = LogIn(sim_);
    std::filesystem::remove(dir_.File("doc2.pdf"));
    const TeAnswer te = Parse(PostTe(sim_, GetRequest(session, "X2")).body);
    EXPECT_EQ(te.return_code, "FAILED");
    EXPECT_EQ(te.message_id, "SystemError");
    // Not served, so not marked.
    EXPECT_EQ(Parse(PostTe(sim_, ListRequest(session, {{"Status", "N"}})).body).entries.size(), 2u);
}

// Starting from one valid list request, this builds bodies that are not TE requests. They include
// plain text, the request cut short by five characters, another root element, another phase value,
// an unknown action and a bare XML declaration. Each must give HTTP 200 with FAILED and
// InvalidRequest.
TEST_F(TeSimProtocol, RequestsThatAreNoTeRequestsGetInvalidRequest) {
    const std::string session = LogIn(sim_);
    const std::string good = ListRequest(session);
    std::string other_root = good;
    // The lengths 19 and 21 are those of "<RequestTransaction" and "</RequestTransaction>", so
    // only the root element's name changes and the document stays well formed.
    other_root.replace(other_root.find("<RequestTransaction"), 19, "<Request");
    other_root.replace(other_root.rfind("</RequestTransaction>"), 21, "</Request>");
    std::string other_phase = good;
    other_phase.replace(other_phase.find("beginX"), 6, "next");
    std::string other_action = good;
    other_action.replace(other_action.find("ListDocuments"), 13, "DeleteDocuments");
    for (const std::string& body :
         {std::string("hello"), good.substr(0, good.size() - 5), other_root, other_phase,
          other_action, std::string("<?xml version=\"1.0\"?>")}) {
        SCOPED_TRACE(body);
        const Answer answer = PostTe(sim_, body);
        EXPECT_EQ(answer.status, 200);
        const TeAnswer te = Parse(answer.body);
        ASSERT_TRUE(te.parsed) << answer.body;
        EXPECT_EQ(te.return_code, "FAILED");
        EXPECT_EQ(te.message_id, "InvalidRequest");
    }
}

// Requests carrying character references to control characters, bytes that are not UTF-8 or a
// CDATA terminator must still get an answer that passes IsXmlSafeText and parses. This holds even
// when such values would be echoed back in an error.
TEST_F(TeSimProtocol, AnswersStayWellFormedWhateverTheRequestCarried) {
    const std::string session = LogIn(sim_);
    std::string bad_date = ListRequest(session);
    bad_date.replace(bad_date.find("<QueuedOn></QueuedOn>"), 21,
                     "<QueuedOn>&#1;\xff\xfe]]&gt;</QueuedOn>");
    std::string bad_action = ListRequest(session);
    bad_action.replace(bad_action.find("ListDocuments"), 13, "&#27;[31m\xc3");
    for (const std::string& body : {bad_date, bad_action}) {
        const Answer answer = PostTe(sim_, body);
        SCOPED_TRACE(answer.body);
        EXPECT_TRUE(tesim::IsXmlSafeText(answer.body));
        const TeAnswer te = Parse(answer.body);
        ASSERT_TRUE(te.parsed);
        EXPECT_EQ(te.message_id, "InvalidRequest");
    }
}

// Anything other than a POST to the servlet path gets an HTML error page instead of a TE answer: a
// GET gives 405, and a POST to another path gives 404.
TEST_F(TeSimProtocol, OtherMethodsAndPathsGetHtmlErrorPages) {
    const Answer get = Get(sim_.Base(), "/te/servlet/VNServlet");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.content_type, "text/html; charset=UTF-8");
    const Answer other =
        Post(sim_.Base(), "/te/servlet/Other", LoginRequest("agent", "s3cret", "U1"));
    EXPECT_EQ(other.status, 404);
    EXPECT_NE(other.body.find("<html>"), std::string::npos);
}

// Unlike TeSimProtocol, this fixture starts no simulator, because each session test starts its own
// with extra options.
class TeSimSessions : public ::testing::Test {
protected:
    TempDir dir_;
    KnownQueue queue_ = MakeKnownQueue(dir_);
};

// With a 1.5 s idle limit, a session used every half second for three seconds stays alive. A
// session left unused for that time lapses, and it stays gone even after a later request under it.
// A new login still works.
TEST_F(TeSimSessions, ASessionLapsesAfterItsIdleTimeButNotWhileInUse) {
    std::vector<std::string> args = ServeArgs(queue_);
    args.insert(args.end(), {"--session-idle", "1.5"});
    TeSim sim(args);
    ASSERT_TRUE(sim.Started()) << sim.Errors();
    const std::string busy = LogIn(sim);
    const std::string idle = LogIn(sim);
    // Used every half second for three seconds: it stays.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(Parse(PostTe(sim, ListRequest(busy)).body).return_code, "OK") << i;
    }
    const TeAnswer lapsed = Parse(PostTe(sim, GetRequest(idle, "X1")).body);
    EXPECT_EQ(lapsed.message_id, "SessionInUseorNotFound");
    // Once lapsed it stays gone.
    EXPECT_EQ(Parse(PostTe(sim, ListRequest(idle)).body).message_id, "SessionInUseorNotFound");
    EXPECT_EQ(Parse(PostTe(sim, ListRequest(LogIn(sim))).body).return_code, "OK");
}

// With --one-session, logging into the same account again ends that account's earlier session. A
// session of another account is left running.
TEST_F(TeSimSessions, WithOneSessionALoginEndsTheEarlierSessionOfThatLogin) {
    std::vector<std::string> args = ServeArgs(queue_);
    args.push_back("--one-session");
    TeSim sim(args);
    ASSERT_TRUE(sim.Started()) << sim.Errors();
    const std::string first = LogIn(sim);
    const std::string other =
        Parse(PostTe(sim, LoginRequest("other", "pw2", "U2")).body).session_id;
    const std::string second = LogIn(sim);
    EXPECT_EQ(Parse(PostTe(sim, ListRequest(first)).body).message_id, "SessionInUseorNotFound");
    EXPECT_EQ(Parse(PostTe(sim, ListRequest(second)).body).return_code, "OK");
    EXPECT_EQ(Parse(PostTe(sim, ListRequest(other)).body).return_code, "OK");
}

} // namespace
