/*
 * Tests CError, an error record holding number, source, description and severity plus two flags,
 * and the Messages table that RaiseMsg draws its text from. Raise only records. RaiseMsg looks up
 * a row, fills its ^n placeholders from the arguments, takes the severity from a leading digit,
 * records the result and throws a RuntimeError whose source carries the app title. AddCallStack
 * and CopyFromRuntimeError put frames of the form [title:frame] in front of err_src. The table
 * tests pin the key set, its size and the exact text of the message rows.
 */
#include "common/CError.h"
#include "common/Messages.h"

#include <gtest/gtest.h>
#include <map>

namespace {

struct TitleGuard {
    // The app title appears in every frame and in the sources RaiseMsg builds.
    explicit TitleGuard(const std::string& t) { SetAppTitle(t); }
    ~TitleGuard() { SetAppTitle(""); }
};

TEST(CError, NewObjectHoldsNoErrorAndRaiseOnlyRecords) {
    // raise_runtime_error defaults to true, yet Raise does not throw. Throwing is left to RaiseMsg
    // and RaiseRuntimeError.
    CError e;
    EXPECT_FALSE(e.IsError());
    EXPECT_TRUE(e.raise_runtime_error);
    EXPECT_FALSE(e.convert_to_obj_err);
    EXPECT_NO_THROW(e.Raise(5, "src", "desc", 3));
    EXPECT_TRUE(e.IsError());
    EXPECT_EQ(e.err_severity, 3);
}

TEST(CError, CallStackFramesGoInFrontAndDebugBlocksBehind) {
    TitleGuard title("T");
    CError e;
    e.err_src = "S";
    // The newest frame goes in front, so A then B gives [T:B][T:A]S. AddDebugInfo ignores empty
    // text and otherwise appends [DEBUG=...] at the end.
    e.AddCallStack("A");
    e.AddCallStack("B");
    EXPECT_EQ(e.err_src, "[T:B][T:A]S");
    e.AddDebugInfo("");
    EXPECT_EQ(e.err_src, "[T:B][T:A]S");
    e.AddDebugInfo("x");
    EXPECT_EQ(e.err_src, "[T:B][T:A]S[DEBUG=x]");
}

TEST(CError, CopyFromRuntimeErrorWithoutErrorAddsOnlyTheFrame) {
    TitleGuard title("T");
    CError e;
    // Without a RuntimeError only the frame is added. With one, its number is copied, its source
    // goes after the frame, and severity is set to 3.
    e.CopyFromRuntimeError("Mod:Proc");
    EXPECT_FALSE(e.IsError());
    EXPECT_EQ(e.err_src, "[T:Mod:Proc]");
    e.CopyFromRuntimeError(RuntimeError(53, "Carrow", "File not found"), "Mod:Proc");
    EXPECT_EQ(e.err_no, 53);
    EXPECT_EQ(e.err_src, "[T:Mod:Proc]Carrow");
    EXPECT_EQ(e.err_severity, 3);
}

TEST(CError, RecordErrorKeepsTheFirstFailure) {
    CError e;
    // The second RecordError finds an error already held and leaves it, so the first failure is
    // the one reported.
    RecordError(e, RuntimeError(1, "a", "first"), "P1");
    RecordError(e, RuntimeError(2, "b", "second"), "P2");
    EXPECT_EQ(e.err_no, 1);
    EXPECT_EQ(e.err_desc, "first");
}

TEST(CError, ClearAndCopyLeaveTheFlags) {
    CError a, b;
    b.raise_runtime_error = false;
    a.Raise(7, "s", "d", 2);
    // Copy takes the error fields but not raise_runtime_error, and Clear empties the fields but
    // keeps the flag.
    b.Copy(a);
    EXPECT_EQ(b.err_no, 7);
    EXPECT_FALSE(b.raise_runtime_error);
    b.Clear();
    EXPECT_FALSE(b.IsError());
    EXPECT_EQ(b.err_src, "");
    EXPECT_FALSE(b.raise_runtime_error);
}

struct RaiseMsgCase {
    int32_t number;
    std::vector<std::string> args;
    std::string desc;
    int severity;
};

class RaiseMsgTable : public ::testing::TestWithParam<RaiseMsgCase> {};

TEST_P(RaiseMsgTable, FillsDescriptionSeverityAndRaises) {
    // The source passed is "MainMod:Main"; the expected source has the title in front with a colon
    // and without the brackets that call-stack frames use.
    TitleGuard title("T");
    const RaiseMsgCase& c = GetParam();
    CError e;
    e.err_severity = 1; // kept when the row carries no severity digit
    try {
        e.RaiseMsg(c.number, "MainMod:Main", c.args);
        FAIL() << "RaiseMsg did not raise";
    } catch (const RuntimeError& r) {
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(r.source, "T:MainMod:Main");
        EXPECT_EQ(r.description, c.desc);
    }
    EXPECT_EQ(e.err_desc, c.desc);
    EXPECT_EQ(e.err_severity, c.severity);
    EXPECT_EQ(e.err_src, "T:MainMod:Main");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RaiseMsgTable,
    ::testing::Values(
        RaiseMsgCase{10001, {"file"}, "File is required.", 2},
        RaiseMsgCase{10001, {"Default printer"}, "Default printer is required.", 2},
        RaiseMsgCase{10003, {"file", "/app/carrow"}, "Cannot find file '/app/carrow'.", 2},
        RaiseMsgCase{10002,
                     {"Transaction Return return XML. Refer to the log file."},
                     "Invalid Transaction Return return XML. Refer to the log file..",
                     2},
        // An argument holding ^2 is filled in by the second argument.
        RaiseMsgCase{10003, {"a^2b", "X"}, "Cannot find aXb '^2'.", 2},
        // Each placeholder is filled once: a second ^1, here from the argument, stays.
        RaiseMsgCase{10001, {"x ^1"}, "X ^1 is required.", 2},
        // No arguments: placeholders stay.
        RaiseMsgCase{10001, {}, "^1 is required.", 2},
        // A row without a severity digit loses two characters and takes no argument.
        RaiseMsgCase{10250, {"p", "d"}, "Nnot find version for product '^1' on '^2'.", 1},
        // A label row.
        RaiseMsgCase{10201, {"x"}, "Oduct code", 1},
        RaiseMsgCase{99999, {"x"}, "Message #99999 not found.", 1},
        RaiseMsgCase{10009,
                     {"1", "2"},
                     "Invalid Quillet version. Current version is 1.  Version 2 is expected.",
                     3}));

TEST(CError, RaiseMsgUsesOnlyTheFirstOccurrenceOfEachPlaceholderAndAtMostNineArguments) {
    CError e;
    // With raise_runtime_error false RaiseMsg records without throwing. Row 10103 uses ^1 to ^3,
    // so only "a", "b" and "c" show up, and the tenth argument is beyond the nine that are read.
    e.raise_runtime_error = false;
    e.RaiseMsg(10103, "s", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    EXPECT_EQ(e.err_desc, "Cannot delete a 'b' because of associated c records.");
}

TEST(CError, RaiseRuntimeErrorConvertsToObjectErrorWhenAsked) {
    CError e;
    e.Raise(10001, "s", "d", 2);
    // With convert_to_obj_err set, the thrown number is the error number plus a fixed offset. The
    // object still holds the error after the throw.
    e.convert_to_obj_err = true;
    try {
        e.RaiseRuntimeError();
    } catch (const RuntimeError& r) {
        EXPECT_EQ(r.number, static_cast<int32_t>(0x80040000u + 10001u));
    }
    EXPECT_TRUE(e.IsError());
}

TEST(Messages, TableHoldsTheKeysInTheirBlocks) {
    // Keys come back in ascending order in these blocks, 169 in all. Find returns the raw row, and
    // null for a gap such as 10010.
    const std::vector<std::pair<int, int>> blocks = {
        {10000, 10009}, {10011, 10013}, {10100, 10103}, {10150, 10150}, {10152, 10152},
        {10200, 10206}, {10250, 10251}, {10300, 10312}, {10400, 10420}, {10450, 10451},
        {10500, 10512}, {10600, 10613}, {10700, 10718}, {10800, 10803}, {10900, 10902},
        {11000, 11016}, {11100, 11114}, {11200, 11219}};
    std::vector<int32_t> expected;
    for (auto [from, to] : blocks)
        for (int k = from; k <= to; ++k)
            expected.push_back(k);
    EXPECT_EQ(Messages::Keys(), expected);
    EXPECT_EQ(expected.size(), 169u);
    EXPECT_STREQ(Messages::Find(10250), "Cannot find version for product '^1' on '^2'.");
    EXPECT_STREQ(Messages::Find(10900), "print queue");
    EXPECT_EQ(Messages::Find(10010), nullptr);
}

// Every message row of the table and every label row quoted by name, with its exact text; every
// other row is a label row (no severity digit).
TEST(Messages, EveryMessageRowAndQuotedLabelHoldsItsExactText) {
    const std::map<int32_t, std::string> rows = {
        {10000, "2 ^1 is too long."},
        {10001, "2 ^1 is required."},
        {10002, "2 Invalid ^1."},
        {10003, "2 Cannot find ^1 '^2'."},
        {10004, "2 ^1 '^2' does not exist."},
        {10005, "2 Cannot recognise ^1 as a number."},
        {10006, "2 Cannot recognise ^1 as a date."},
        {10007, "3 Zip error: ^1."},
        {10008, "2 No matching records."},
        {10009, "3 Invalid Quillet version. Current version is ^1.  Version ^2 is expected."},
        {10011, "3 Cannot create temp file ^1."},
        {10012, "3 ^1 is missing."},
        {10013, "3 Cannot load session '^1'."},
        {10100, "3 The record has been changed by another user while you were making your "
                "changes."},
        {10101, "3 Invalid number of rows affected: ^1.  Expected ^2."},
        {10102, "3 ^1 '^2' already exists in the database."},
        {10103, "3 Cannot delete ^1 '^2' because of associated ^3 records."},
        {10150, "2 Invalid login id or password."},
        {10152, "2 You are not permitted to use this application."},
        {10250, "Cannot find version for product '^1' on '^2'."},
        {10251, "Product '^1' expired on '^2'."},
        {10450, "2 You may specify either a password or use the password of an intermediary but "
                "not both."},
        {10451, "2 Cannot find intermediary '^1' to for password access."},
        // Label rows quoted by name.
        {10200, "product"},
        {10201, "product code"},
        {10202, "product name"},
        {10300, "user"},
        {10301, "user code"},
        {10400, "intermediary"},
        {10500, "intermediary login"},
        {10600, "quote"},
        {10700, "policy"},
        {10800, "intermediary code"},
        {10900, "print queue"},
        {10901, "print job"},
        {10902, "print file"},
        {11000, "client"},
        {11100, "quote"},
        {11200, "policy"},
    };
    // EXPECT_EQ compares the const char* with the std::string by content through std::string's
    // operator==.
    for (const auto& [key, text] : rows) {
        const char* found = Messages::Find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found, text) << key;
    }
    // Any key not listed in rows must hold a non-empty label row: text that does not start with a
    // digit followed by a space.
    for (const int32_t key : Messages::Keys()) {
        if (rows.contains(key))
            continue;
        const std::string text = Messages::Find(key);
        EXPECT_FALSE(text.empty()) << key;
        const bool message_row =
            text.size() >= 2 && text[0] >= '0' && text[0] <= '9' && text[1] == ' ';
        EXPECT_FALSE(message_row) << key << ": " << text;
    }
}

} // namespace
