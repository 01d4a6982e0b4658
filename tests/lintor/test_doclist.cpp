// The document list: the TE text conversions, the list SearchEnd makes from a response (through a
// real carrow and a loopback TE), and the copies callers take of it.
#include "tests/lintor/DocumentTestSupport.h"

#include <gtest/gtest.h>

using namespace doc_test;

namespace {

// ---------------------------------------------------------------------------------------------
// Conversions

struct DateCase {
    const char* name;
    const char* text;
    DateTime expected;
};
// Lets gtest print the case by its name rather than as raw bytes.
void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

class VarnelDateTest : public ::testing::TestWithParam<DateCase> {};

// Each case converts the TE text and compares the result with the expected DateTime.
TEST_P(VarnelDateTest, ConvertsToLocal) {
    EXPECT_EQ(CDocument::VarnelDate2LocalDate(GetParam().text), GetParam().expected);
}

// The cases show the behaviour of the conversion. Separator characters are not checked, so "T"
// works like a space. An out-of-range month or minute carries upward, so month 13 of 2005 becomes
// January 2006 and 10:60 becomes 11:00. Text after the seconds is ignored, and an empty text gives
// a null DateTime. The generator names each test after its case.
INSTANTIATE_TEST_SUITE_P(Cases, VarnelDateTest,
                         ::testing::Values(DateCase{"Plain", "2005-08-25 14:03:09",
                                                    DateTime::FromParts(2005, 8, 25, 14, 3, 9)},
                                           DateCase{"SeparatorsNotExamined", "2005-08-25T10:11:12",
                                                    DateTime::FromParts(2005, 8, 25, 10, 11, 12)},
                                           DateCase{"MonthCarriesIntoYear", "2005-13-01 00:00:00",
                                                    DateTime::FromParts(2006, 1, 1)},
                                           DateCase{"MinuteCarriesIntoHour", "2005-08-25 10:60:00",
                                                    DateTime::FromParts(2005, 8, 25, 11, 0, 0)},
                                           DateCase{"TailIgnored", "2005-08-25 14:03:09.250+01",
                                                    DateTime::FromParts(2005, 8, 25, 14, 3, 9)},
                                           DateCase{"EmptyIsNull", "", DateTime()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VarnelDate, FieldThatIsNoIntegerIsATypeMismatch) {
    // Each text has a field that does not read as a whole integer: the time is missing, the
    // seconds have only one digit, a field has letters, or a field is spaces.
    for (const char* text : {"2005-08-25", "2005-08-25 14:03:0", "2005-0x-25 14:03:09",
                             "abcd-08-25 14:03:09", "2005-08-25 14:03:  "}) {
        // Every text must throw a RuntimeError with TypeMismatch. A conversion that returns a
        // value at all counts as a failure.
        try {
            CDocument::VarnelDate2LocalDate(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number, PlatformError::TypeMismatch) << text;
        }
    }
}

TEST(VarnelDate, LocalDateToTeText) {
    // A null DateTime gives an empty text, and a date alone gives midnight. The last check shows
    // that text and back gives the same value.
    EXPECT_EQ(CDocument::LocalDate2VarnelDate(DateTime()), "");
    EXPECT_EQ(CDocument::LocalDate2VarnelDate(DateTime::FromParts(2005, 8, 25)),
              "2005-08-25 00:00:00");
    const DateTime t = DateTime::FromParts(2005, 8, 25, 14, 3, 9);
    EXPECT_EQ(CDocument::LocalDate2VarnelDate(t), "2005-08-25 14:03:09");
    EXPECT_EQ(CDocument::VarnelDate2LocalDate(CDocument::LocalDate2VarnelDate(t)), t);
}

TEST(VarnelStatus, WordsAndCodes) {
    // Each status word maps to its code and back. "All" maps to the empty code in both directions.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"All", ""}, {"New", "N"}, {"Ready", "R"}, {"Downloaded", "D"}};
    for (const auto& [word, code] : table) {
        EXPECT_EQ(CDocument::GetVarnelStatusCode(word), code) << word;
        EXPECT_EQ(CDocument::GetVarnelStatusDesc(code), word) << code;
    }
    // Matching is case-sensitive in both directions, and any unknown word or code gives an empty
    // result.
    EXPECT_EQ(CDocument::GetVarnelStatusCode("ready"), "") << "letter case counts";
    EXPECT_EQ(CDocument::GetVarnelStatusCode("Other"), "");
    EXPECT_EQ(CDocument::GetVarnelStatusDesc("X"), "");
    EXPECT_EQ(CDocument::GetVarnelStatusDesc("r"), "");
}

// A default list is absent, has no rows, and throws on any row. A list built from even one entry
// is present, and an index past its end throws SubscriptOutOfRange.
TEST(DocumentListValue, AbsentHasNoRows) {
    const DocumentList none;
    EXPECT_TRUE(none.IsAbsent());
    EXPECT_EQ(none.RowCount(), 0u);
    EXPECT_THROW(none.Row(0), RuntimeError);
    DocumentList one(std::vector<DocumentEntry>(1));
    EXPECT_FALSE(one.IsAbsent());
    EXPECT_NO_THROW(one.Row(0));
    try {
        one.Row(1);
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, PlatformError::SubscriptOutOfRange);
    }
}

// ---------------------------------------------------------------------------------------------
// The list SearchEnd makes

std::string Entry(const std::vector<std::pair<std::string, std::string>>& fields,
                  const std::string& name = "DocumentEntry") {
    // Wraps each field in an element named by its key and keeps the order given. Values go in
    // verbatim, so any entities in them reach the TE reply as written.
    std::string xml = "<" + name + ">";
    for (const auto& [k, v] : fields)
        xml += "<" + k + ">" + v + "</" + k + ">";
    return xml + "</" + name + ">";
}

// Builds a successful reply whose data element, named by data, holds a DocumentList with the given
// entries.
std::string Listing(const std::string& entries, const std::string& data = "Data") {
    return TeReply("<ReturnCode>OK</ReturnCode><" + data + "><DocumentList>" + entries +
                   "</DocumentList></" + data + ">");
}

class SearchListTest : public DocumentTest {
protected:
    // Runs one search against the loopback TE answering `body`; SearchEnd's result.
    bool SearchAnswered(const std::string& body) {
        // The loopback TE gives the same reply to every request, and the host setting is pointed
        // at it before the search starts.
        te_.AnswerAlways(Reply{.body = body});
        MainMod::Settings().Host = te_.Url();
        // Runs SearchStart and then SearchEnd, and records whether each started and ended and how
        // the run turned out.
        OpRun run = RunSteps(
            doc_, [&] { return doc_.SearchStart({}); }, [&] { return doc_.SearchEnd(); });
        EXPECT_TRUE(run.started) << doc_.err_obj.err_desc;
        EXPECT_EQ(run.outcome, Outcome::Output) << OutcomeName(run.outcome);
        EXPECT_EQ(TempNames(), std::vector<std::string>{}) << "the job's files are deleted";
        return run.ended;
    }
    LoopbackTe te_;
    CDocument doc_;
};

TEST_F(SearchListTest, EveryFieldFromItsElementInResponseOrder) {
    std::vector<std::pair<std::string, std::string>> first;
    // The elements are written in reverse column order to show that fields are matched by element
    // name, not by position. The two dates use the two separators, and every other value carries
    // entities that must come back decoded as "name & <1>".
    for (int c = DocumentEntry::ColumnCount - 1; c >= 0; --c) { // elements in reverse order
        const std::string name(DocumentEntry::FieldNames[c]);
        if (c == DocumentEntry::QueuedOn)
            first.push_back({name, "2005-08-25 14:03:09"});
        else if (c == DocumentEntry::DownloadedOn)
            first.push_back({name, "2005-08-26T08:00:00"});
        else
            first.push_back({name, name + " &amp; &lt;1&gt;"});
    }
    // A second DocumentRef is added last. The check below expects the first one's decoded value,
    // so the repeat is ignored.
    first.push_back({"DocumentRef", "second of the name is ignored"});
    // Names of the root, the list and the entries are not looked at; no QueuedOn is null.
    const std::string body =
        TeReply("<ReturnCode>OK</ReturnCode><Data><Whatever>" + Entry(first, "A") +
                    Entry({{"DocumentRef", "D2"}, {"Status", "R"}, {"Unknown", "x"}}, "B") +
                    "</Whatever></Data>",
                "Anything");
    ASSERT_TRUE(SearchAnswered(body)) << doc_.err_obj.err_desc;
    const DocumentList list = doc_.DocumentArray();
    ASSERT_EQ(list.RowCount(), 2u);
    const DocumentEntry& a = list.Row(0);
    for (int c = 0; c < DocumentEntry::ColumnCount; ++c) {
        if (c == DocumentEntry::QueuedOn || c == DocumentEntry::DownloadedOn)
            continue;
        EXPECT_EQ(a.Text(static_cast<DocumentEntry::Column>(c)),
                  std::string(DocumentEntry::FieldNames[c]) + " & <1>");
    }
    EXPECT_EQ(a.queued_on, DateTime::FromParts(2005, 8, 25, 14, 3, 9));
    EXPECT_EQ(a.downloaded_on, DateTime::FromParts(2005, 8, 26, 8, 0, 0));
    // The second entry shows three more rules: an unknown element is skipped, a missing text field
    // is empty, and a missing date is null.
    const DocumentEntry& b = list.Row(1);
    EXPECT_EQ(b.Text(DocumentEntry::DocumentRef), "D2");
    EXPECT_EQ(b.Text(DocumentEntry::Status), "R");
    EXPECT_EQ(b.Text(DocumentEntry::ClientId), "");
    EXPECT_TRUE(b.queued_on.IsNull());
    EXPECT_TRUE(b.downloaded_on.IsNull());
    EXPECT_FALSE(doc_.err_obj.IsError());
}

struct ListCase {
    const char* name;
    std::string body;
    bool result;
    // The fields are what SearchEnd must return, the refs expected in row order, and the error
    // number expected afterward.
    std::vector<std::string> refs; // empty: the list is absent
    int32_t error_no;
};
void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class SearchListCaseTest : public SearchListTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(SearchListCaseTest, GivesTheList) {
    // A list from an earlier search is dropped whatever this one finds.
    ASSERT_TRUE(SearchAnswered(Listing(Entry({{"DocumentRef", "OLD"}}))));
    ASSERT_EQ(doc_.DocumentArray().RowCount(), 1u);

    EXPECT_EQ(SearchAnswered(GetParam().body), GetParam().result) << doc_.err_obj.err_desc;
    const DocumentList list = doc_.DocumentArray();
    std::vector<std::string> refs;
    for (const DocumentEntry& e : list.Rows())
        refs.push_back(e.Text(DocumentEntry::DocumentRef));
    EXPECT_EQ(refs, GetParam().refs);
    // The list must be absent exactly when no refs are expected, so an empty DocumentList also
    // leaves it absent.
    EXPECT_EQ(list.IsAbsent(), GetParam().refs.empty());
    EXPECT_EQ(doc_.err_obj.err_no, GetParam().error_no) << doc_.err_obj.err_desc;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchListCaseTest,
    ::testing::Values(
        ListCase{"NoData", TeReply("<ReturnCode>OK</ReturnCode>"), true, {}, 0},
        ListCase{"EmptyList", Listing(""), true, {}, 0},
        ListCase{"DataWithoutList", TeReply("<ReturnCode>OK</ReturnCode><Data/>"), true, {}, 0},
        ListCase{"DataInAnyCase", Listing(Entry({{"DocumentRef", "X"}}), "dATA"), true, {"X"}, 0},
        ListCase{"LastDataWins",
                 TeReply("<ReturnCode>OK</ReturnCode><Data><L>" + Entry({{"DocumentRef", "1"}}) +
                         "</L></Data><DATA><L>" + Entry({{"DocumentRef", "2"}}) +
                         Entry({{"DocumentRef", "3"}}) + "</L></DATA>"),
                 true,
                 {"2", "3"},
                 0},
        ListCase{"TeErrorIsNoList", TeFailed("Other", "Broken"), true, {}, 1000},
        ListCase{"NotXml", "<html><body>Internal error<br></body></html>", false, {}, 40000},
        // Rows filled before a date that does not convert stay; the rest are empty.
        ListCase{"BadDateKeepsEarlierRows",
                 Listing(Entry({{"DocumentRef", "A"}}) +
                         Entry({{"QueuedOn", "2005-08-25"}, {"DocumentRef", "B"}}) +
                         Entry({{"DocumentRef", "C"}})),
                 false,
                 {"A", "", ""},
                 13}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy taken before later searches keeps its own rows, both when the document refills its list
// and when the list becomes absent.
TEST_F(SearchListTest, CopyKeepsItsRowsWhenALaterSearchRefills) {
    ASSERT_TRUE(
        SearchAnswered(Listing(Entry({{"DocumentRef", "A"}}) + Entry({{"DocumentRef", "B"}}))));
    const DocumentList before = doc_.DocumentArray();
    ASSERT_TRUE(SearchAnswered(Listing(Entry({{"DocumentRef", "C"}}))));
    ASSERT_EQ(before.RowCount(), 2u);
    EXPECT_EQ(before.Row(1).Text(DocumentEntry::DocumentRef), "B");
    ASSERT_EQ(doc_.DocumentArray().RowCount(), 1u);
    EXPECT_EQ(doc_.DocumentArray().Row(0).Text(DocumentEntry::DocumentRef), "C");
    ASSERT_TRUE(SearchAnswered(TeReply("<ReturnCode>OK</ReturnCode>")));
    EXPECT_TRUE(doc_.DocumentArray().IsAbsent());
    EXPECT_EQ(before.RowCount(), 2u);
}

// A lapsed session ends the search without a list and without an error, and it leaves the document
// logged out.
TEST_F(SearchListTest, LapsedSessionGivesNoListNoErrorAndNoSession) {
    EXPECT_TRUE(SearchAnswered(TeFailed("SessionInUseorNotFound")));
    EXPECT_TRUE(doc_.DocumentArray().IsAbsent());
    EXPECT_FALSE(doc_.err_obj.IsError());
    EXPECT_FALSE(doc_.IsLoggedIn());
}

} // namespace
