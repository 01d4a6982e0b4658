/*
 * Tests MInfDisplay, the layer that shows message boxes and asks questions. DisplayTest installs a
 * RecordingDisplay through ScopedDisplay and sets the app title, so ShowError and the Confirm
 * functions record Box values (caption, text, icon, buttons) for the tests to read back. Answers
 * come from a queue, then from a default. With no display installed, a ConsoleDisplay writes each
 * box to standard error and dismisses the questions. The file also checks the centring arithmetic,
 * SelectAll lengths in UTF-16 units, the key filters, and how EndProgram exits.
 */
#include "common/CError.h"
#include "common/Error.h"
#include "common/MInfDisplay.h"
#include "tests/tools/TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

using namespace MInfDisplay;

namespace {

struct TitleGuard {
    // The title is the caption ShowError and ConfirmSave use. It is reset to empty so it does not
    // carry into later tests.
    explicit TitleGuard(const std::string& t) { SetAppTitle(t); }
    ~TitleGuard() { SetAppTitle(""); }
};

// Every box goes to a recording display with the title "Title" for the length of a test.
class DisplayTest : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse. So the title and the
    // recorder exist before installed points at shown, and installed restores the previous display
    // before shown is destroyed.
    TitleGuard title{"Title"};
    RecordingDisplay shown;
    ScopedDisplay installed{shown};
};

// ---------------------------------------------------------------------------------------------
// ShowError

struct ShowErrorCase {
    uint8_t severity;
    std::string text;
    Icon icon;
};

// gtest prints each parameter with this, so a failing instantiation is named by its severity.
void PrintTo(const ShowErrorCase& c, std::ostream* os) {
    *os << "severity " << int{c.severity};
}

class ShowErrorTest : public DisplayTest, public ::testing::WithParamInterface<ShowErrorCase> {};

TEST_P(ShowErrorTest, TextAndIconFollowTheSeverityAndTheObjectIsClearedAfterwards) {
    // The error is raised with severity c.severity. By default ShowError clears the object after
    // showing it, which the last checks confirm.
    const ShowErrorCase& c = GetParam();
    CError e;
    e.Raise(40000, "[Title:LoginEnd]XMLParseString", "Bad XML.", c.severity);
    ShowError(e);
    ASSERT_EQ(shown.Count(), 1u);
    const Box box = shown.Last();
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.icon, c.icon);
    EXPECT_EQ(box.caption, "Title");
    EXPECT_EQ(box.buttons, Buttons::Ok);
    EXPECT_FALSE(e.IsError());
    EXPECT_EQ(e.err_desc, "");
    EXPECT_EQ(e.err_src, "");
    EXPECT_EQ(e.err_severity, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Severities, ShowErrorTest,
    ::testing::Values(ShowErrorCase{0, "Bad XML.", Icon::Error},
                      ShowErrorCase{1, "Bad XML.", Icon::Information},
                      ShowErrorCase{2, "Bad XML.", Icon::Warning},
                      ShowErrorCase{3, "Bad XML.\r\n\r\nRef: 40000 [Title:LoginEnd]XMLParseString",
                                    Icon::Error},
                      ShowErrorCase{4, "Bad XML.", Icon::Error}));

TEST_F(DisplayTest, ShowErrorKeepsTheErrorWhenAsked) {
    CError e;
    e.Raise(10001, "Title:MainMod:Main", "Default printer is required.", 2);
    // Passing true keeps the error in the object after it has been shown.
    ShowError(e, true);
    EXPECT_EQ(shown.Last().text, "Default printer is required.");
    EXPECT_TRUE(e.IsError());
    EXPECT_EQ(e.err_desc, "Default printer is required.");
}

TEST_F(DisplayTest, ShowErrorOfAnEmptyObjectShowsAnEmptyErrorBox) {
    CError e;
    // An object with no error still shows a box. Its severity of 0 picks the error icon.
    ShowError(e);
    EXPECT_EQ(shown.Last().text, "");
    EXPECT_EQ(shown.Last().icon, Icon::Error);
}

TEST_F(DisplayTest, ShowErrorOfARaisedMessageRowShowsTheFilledText) {
    CError e;
    try {
        // RaiseMsg stores the filled text and the row's severity 2 before it throws, so the object
        // ShowError gets still holds them, and the warning icon follows.
        e.RaiseMsg(10001, "MainMod:Main", {"Default printer"});
    } catch (const RuntimeError&) {
    }
    ShowError(e);
    EXPECT_EQ(shown.Last().text, "Default printer is required.");
    EXPECT_EQ(shown.Last().icon, Icon::Warning);
}

// ---------------------------------------------------------------------------------------------
// Questions

TEST_F(DisplayTest, QuestionsHaveTheirCaptionsTextsAndButtons) {
    // ConfirmDelete inserts its argument into the sentence. ConfirmSave takes the app title as its
    // caption, and the other two have fixed captions.
    ConfirmCancel();
    ConfirmDelete("the log file 'a.log'");
    ConfirmSave();
    const auto boxes = shown.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, "Cancellation request");
    EXPECT_EQ(boxes[0].text, "You are about to cancel this operation.  All changes will be lost. "
                             "Do you wish to proceed?");
    EXPECT_EQ(boxes[0].buttons, Buttons::YesNo);
    EXPECT_EQ(boxes[1].caption, "Deletion request");
    EXPECT_EQ(boxes[1].text, "You are about to permanently delete the log file 'a.log'.  "
                             "Do you wish to proceed?");
    EXPECT_EQ(boxes[1].buttons, Buttons::YesNo);
    EXPECT_EQ(boxes[2].caption, "Title");
    EXPECT_EQ(boxes[2].text, "Save changes?");
    EXPECT_EQ(boxes[2].buttons, Buttons::YesNoCancel);
    for (const Box& box : boxes)
        EXPECT_EQ(box.icon, Icon::Question);
}

TEST_F(DisplayTest, QuestionsReturnWhatWasAnswered) {
    // ConfirmCancel and ConfirmDelete return true only for AnswerYes. ConfirmSave returns the
    // answer itself. Each question uses up one queued answer, so an answer is queued before every
    // call.
    const struct {
        int answer;
        bool yes;
    } cases[] = {{AnswerYes, true}, {AnswerNo, false}, {AnswerCancel, false}};
    for (const auto& c : cases) {
        shown.SetNextAnswer(c.answer);
        EXPECT_EQ(ConfirmCancel(), c.yes) << c.answer;
        shown.SetNextAnswer(c.answer);
        EXPECT_EQ(ConfirmDelete("x"), c.yes) << c.answer;
        shown.SetNextAnswer(c.answer);
        EXPECT_EQ(ConfirmSave(), c.answer);
    }
}

TEST_F(DisplayTest, UnansweredQuestionsAreDismissedUnlessADefaultIsSet) {
    // With the queue empty and no default, questions get No and Cancel. Once a default is set, it
    // answers every call that finds the queue empty.
    EXPECT_FALSE(ConfirmCancel());
    EXPECT_EQ(ConfirmSave(), AnswerCancel);
    shown.SetDefaultAnswer(AnswerYes);
    EXPECT_TRUE(ConfirmDelete("x"));
    EXPECT_EQ(ConfirmSave(), AnswerYes);
}

TEST(RecordingDisplay, AnswersInQueuedOrderThenTheDefault) {
    // The third question finds the queue empty with no default set and gets AnswerNo. An Ok box
    // returns AnswerOk. Clear removes both the recorded boxes and any queued answer, and Last on
    // an empty record gives a box with empty text.
    RecordingDisplay shown;
    shown.SetNextAnswer(AnswerNo);
    shown.SetNextAnswer(AnswerYes);
    const Box question{"q", "c", Icon::Question, Buttons::YesNo};
    EXPECT_EQ(shown.Show(question), AnswerNo);
    EXPECT_EQ(shown.Show(question), AnswerYes);
    EXPECT_EQ(shown.Show(question), AnswerNo);
    EXPECT_EQ(shown.Show(Box{"ok", "c", Icon::Error, Buttons::Ok}), AnswerOk);
    EXPECT_EQ(shown.Count(), 4u);
    shown.SetNextAnswer(AnswerYes);
    shown.Clear();
    EXPECT_EQ(shown.Count(), 0u);
    EXPECT_EQ(shown.Last().text, "");
    EXPECT_EQ(shown.Show(question), AnswerNo); // the queue went with Clear
}

TEST(ScopedDisplay, RestoresTheDisplayBefore) {
    // Scoped displays restore in reverse order. Leaving the outermost one brings back the console
    // display.
    RecordingDisplay outer, inner;
    {
        ScopedDisplay a(outer);
        {
            ScopedDisplay b(inner);
            EXPECT_EQ(&CurrentDisplay(), &inner);
        }
        EXPECT_EQ(&CurrentDisplay(), &outer);
    }
    EXPECT_NE(dynamic_cast<ConsoleDisplay*>(&CurrentDisplay()), nullptr);
}

TEST(ConsoleDisplay, WritesCaptionAndTextToStandardErrorAndNeverWaits) {
    // Each box is written as "caption: text" on one line. The severity-3 text brings its own blank
    // line and "Ref:" line. The two questions return at once, giving false and AnswerCancel.
    TitleGuard title("Carrow");
    ::testing::internal::CaptureStderr();
    CError e;
    e.Raise(53, "Carrow", "File not found", 3);
    ShowError(e);
    const bool yes = ConfirmCancel();
    const int save = ConfirmSave();
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Carrow: File not found\n\nRef: 53 Carrow\n"
                   "Cancellation request: You are about to cancel this operation.  All changes "
                   "will be lost. Do you wish to proceed?\n"
                   "Carrow: Save changes?\n");
    EXPECT_FALSE(yes);
    EXPECT_EQ(save, AnswerCancel);
}

// ---------------------------------------------------------------------------------------------
// Centring, selection, key filters

TEST(Centring, CentreFormAndCentreFormHighArithmetic) {
    const struct {
        // CentreForm halves the screen and the window separately, truncating each half, then
        // subtracts. For 15360 wide: 7680 - 2400 = 5280. The odd 4801 also gives 5280, and 1000
        // wide with 1200: 500 - 600 = -100. CentreFormHigh's expected values are listed as they
        // are.
        int sw, sh, w, h;
        Position centre, high;
    } cases[] = {
        // 1024 x 768 pixels in twips; a 4800 x 3600 window
        {15360, 11520, 4800, 3600, {5280, 3960}, {5203, 3096}},
        // odd window sizes: the halves are cut to whole units
        {15360, 11520, 4801, 3601, {5280, 3960}, {5203, 3096}},
        // a window larger than the screen goes to negative coordinates
        {1000, 800, 1200, 1000, {-100, -100}, {-105, -160}},
        {0, 0, 0, 0, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " " << c.w << "x" << c.h);
        const Position centre = CentreForm(c.sw, c.sh, c.w, c.h);
        EXPECT_EQ(centre.left, c.centre.left);
        EXPECT_EQ(centre.top, c.centre.top);
        const Position high = CentreFormHigh(c.sw, c.sh, c.w, c.h);
        EXPECT_EQ(high.left, c.high.left);
        EXPECT_EQ(high.top, c.high.top);
    }
}

TEST(SelectAll, SelectsTheWholeTextInCharacters) {
    // Lengths count characters, not bytes. The last string has five bytes but three characters.
    EXPECT_EQ(SelectAll("abc").start, 0);
    EXPECT_EQ(SelectAll("abc").length, 3);
    EXPECT_EQ(SelectAll("").length, 0);
    EXPECT_EQ(SelectAll("\xC3\xA9t\xC3\xA9").length, 3);
}

// The expected lengths are those of QString::fromUtf8 (Qt 6), which the text boxes hold.
TEST(SelectAll, CountsUtf16UnitsAsATextBoxDoes) {
    // Every byte that is not part of valid UTF-8 counts as one unit: the cut-short four-byte form
    // gives 3, the surrogate bytes 3, and the form beyond the range 4. A valid character beyond
    // the 16-bit range counts as a surrogate pair, 2.
    const struct {
        std::string text;
        int length;
    } cases[] = {
        {"a\xF0\x9F\x98\x80"
         "b",
         4}, // a character beyond U+FFFF is two units
        {"\xE2\x82\xAC", 1},
        {"caf\xE9", 4}, // a byte that is no UTF-8 shows as one replacement character
        {"\xF0\x9F\x98", 3},
        {"\xED\xA0\x80", 3},     // a surrogate's bytes
        {"\xF4\x90\x80\x80", 4}, // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectAll(c.text).start, 0);
        EXPECT_EQ(SelectAll(c.text).length, c.length) << ::testing::PrintToString(c.text);
    }
}

TEST(KeyFilters, KeepOnlyTheirKeys) {
    const struct {
        // Each filter returns the key to keep it or 0 to swallow it. Backspace (8) and digits pass
        // all three filters. Enter (13) passes none. The comma passes DigitsComma and Number,
        // while minus and point pass only Number. Zero, negative keys and a key above 255 all give
        // 0.
        int16_t key, digits, digits_comma, number;
    } cases[] = {
        {'a', 0, 0, 0},       {8, 8, 8, 8},
        {13, 0, 0, 0},        {'0', '0', '0', '0'},
        {'9', '9', '9', '9'}, {'/', 0, 0, 0},
        {':', 0, 0, 0},       {',', 0, ',', ','},
        {'-', 0, 0, '-'},     {'.', 0, 0, '.'},
        {' ', 0, 0, 0},       {0, 0, 0, 0},
        {-1, 0, 0, 0},        {0x130 /* 'I' with dot */, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(KeyFilterDigits(c.key), c.digits);
        EXPECT_EQ(KeyFilterDigitsComma(c.key), c.digits_comma);
        EXPECT_EQ(KeyFilterNumber(c.key), c.number);
    }
}

// ---------------------------------------------------------------------------------------------
// EndProgram

using TestFiles::ReadAll;

TEST(EndProgramDeathTest, FlushesStreamsAndSkipsExitHandlers) {
    // EXPECT_EXIT runs the block in a child process. "buffered" is still in stdio's buffer when
    // EndProgram(3) runs, so finding it in the file afterwards proves the streams were flushed.
    // The atexit handler would write the marker file, so its absence proves exit handlers were
    // skipped.
    const std::string dir = ::testing::TempDir();
    const std::string data = dir + "lintor-endprogram-data";
    const std::string marker = dir + "lintor-endprogram-atexit";
    std::remove(data.c_str());
    std::remove(marker.c_str());
    EXPECT_EXIT(
        {
            static std::string marker_path = marker;
            std::atexit([] { std::ofstream(marker_path) << "ran"; });
            FILE* f = std::fopen(data.c_str(), "w");
            std::fputs("buffered", f); // still in the stream's buffer
            EndProgram(3);
        },
        ::testing::ExitedWithCode(3), "");
    // These checks run in the parent after the child has exited with code 3.
    EXPECT_EQ(ReadAll(data), "buffered");
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::remove(data.c_str());
}

} // namespace
