// Print options: their checks, media names, their `lp -o` text read back by CUPS's own parser,
// what a printer of the private CUPS server says it supports, and the attributes the jobs get.
#include "common/Error.h"
#include "platform/PrintOptions.h"
#include "platform/Printers.h"
#include "tests/tools/OptionsQueue.h"
#include "tests/tools/SamplePdf.h"
#include "tests/tools/TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using PrintOptions::List;
using PrintOptions::Option;

// Gives the empty string both when the variable is unset and when it is set to nothing, so callers
// only need to test `empty()`.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// ------------------------------------------------------------------------------------------
// Checks, media names, text

struct ProblemCase {
    Option option;
    std::string problem; // empty: usable
};

// Each case pairs an option with the exact text `Problem` returns, where an empty text means
// usable. The limits are checked one past their edge: a 256-byte name and a 1024-byte value fail,
// by one byte each. Names the program owns are matched without regard to case (`Copies`,
// `JOB-NAME`). A tab and DEL count as control characters. `sides=x` and `sides\n` fail on the
// name's characters and never reach the value checks.
TEST(PrintOptionsTest, ProblemRefusesWhatCouldCarryAnotherOptionOrUndoTheJobsOwnSettings) {
    // Quotes, backslashes, blanks and braces in a value pass the check. They are only kept from
    // forming a second option by the quoting that `Format` adds, which the next test covers.
    const ProblemCase cases[] = {
        {{"sides", "two-sided-long-edge"}, ""},
        {{"media", "iso_a4_210x297mm"}, ""},
        {{"media-source", "tray-2"}, ""},
        {{"print-color-mode", "monochrome"}, ""},
        {{"fit-to-page", "true"}, ""},
        {{"page-ranges", "1-2,5"}, ""},
        {{"Duplex", "DuplexNoTumble"}, ""},
        {{"job_sheets.x", "a value with blanks and \"quotes\" and \\ and {braces}"}, ""},
        {{"media", "caf\xC3\xA9"}, ""},
        {{"", "x"}, "an option needs a name"},
        {{"1sides", "x"}, "an option's name begins with a letter"},
        {{"si des", "x"}, "an option's name is letters, digits, '-', '_' and '.'"},
        {{"sides=x", "y"}, "an option's name is letters, digits, '-', '_' and '.'"},
        {{"sides\n", "y"}, "an option's name is letters, digits, '-', '_' and '.'"},
        {{std::string(256, 'a'), "y"}, "the option's name is longer than 255 bytes"},
        {{"copies", "2"}, "the number of copies is given on its own (one job a copy)"},
        {{"Copies", "2"}, "the number of copies is given on its own (one job a copy)"},
        {{"job-hold-until", "no-hold"}, "the program sets job-hold-until itself"},
        {{"JOB-NAME", "x"}, "the program sets job-name itself"},
        {{"document-format", "text/plain"}, "the program sets document-format itself"},
        {{"requesting-user-name", "root"}, "the program sets requesting-user-name itself"},
        {{"sides", ""}, "the value is empty"},
        {{"sides", "one-sided\nmedia=A4"}, "the value holds a control character"},
        {{"sides", "one-sided\rx"}, "the value holds a control character"},
        {{"sides", "a\tb"}, "the value holds a control character"},
        {{"sides", "a\x7F"}, "the value holds a control character"},
        {{"media", "caf\xE9"}, "the value is not UTF-8 text"},
        {{"media", std::string(1024, 'a')}, "the value is longer than 1023 bytes"},
    };
    for (const ProblemCase& c : cases) {
        SCOPED_TRACE(c.option.name + "=" + c.option.value);
        // `SCOPED_TRACE` prefixes any failure with the option, so one failing case among many can
        // be told apart.
        EXPECT_EQ(PrintOptions::Problem(c.option), c.problem);
    }
}

// Only an option named media, in any case, is mapped. The mapping ignores case and accepts `-` for
// `_` (`iso-a4`), and a name already in PWG form comes back unchanged. A comma-separated value is
// mapped part by part, and an unknown part such as a tray is kept, so `A4,tray-2` becomes
// `iso_a4_210x297mm,tray-2`. An empty value stays empty.
TEST(PrintOptionsTest, MediaByItsCommonNameIsItsPwgName) {
    const std::pair<Option, std::string> cases[] = {
        {{"media", "A4"}, "iso_a4_210x297mm"},
        {{"media", "Letter"}, "na_letter_8.5x11in"},
        {{"media", "Legal"}, "na_legal_8.5x14in"},
        {{"media", "iso_a4_210x297mm"}, "iso_a4_210x297mm"},
        {{"Media", "A5"}, "iso_a5_148x210mm"},
        {{"media", "a4"}, "iso_a4_210x297mm"},
        {{"media", "LETTER"}, "na_letter_8.5x11in"},
        {{"media", "iso-a4"}, "iso_a4_210x297mm"},
        {{"media", "na-letter"}, "na_letter_8.5x11in"},
        {{"media", ""}, ""},
        // Each part on its own; a tray or type name is left as it is.
        {{"media", "A4,tray-2"}, "iso_a4_210x297mm,tray-2"},
        {{"media", "letterhead"}, "letterhead"},
        // Only media.
        {{"media-source", "A4"}, "A4"},
        {{"PageSize", "A4"}, "A4"},
    };
    for (const auto& [option, value] : cases) {
        SCOPED_TRACE(option.name + "=" + option.value);
        EXPECT_EQ(PrintOptions::Normalised(option).value, value);
        // The name comes back exactly as given, so `Media` stays capitalised while its value is
        // still mapped.
        EXPECT_EQ(PrintOptions::Normalised(option).name, option.name);
    }
}

// What Format writes, CUPS's parser reads back option for option: no value can turn into a
// second option, whatever blanks, quotes, backslashes or braces it holds.
TEST(PrintOptionsTest, FormattedTextReadsBackAsTheSameOptions) {
    // A value is written bare unless it holds something that calls for quoting. Blanks, quotes,
    // braces and non-ASCII bytes all do, but a comma does not (`page-ranges=1-2,5`). A quoted
    // value is wrapped in double quotes, with `"` and `\` escaped by a backslash. For example,
    // `say "hi"` becomes `x="say \"hi\""`. An empty list gives an empty text.
    const std::pair<List, std::string> cases[] = {
        {{{"sides", "two-sided-long-edge"}, {"media", "iso_a4_210x297mm"}},
         "sides=two-sided-long-edge media=iso_a4_210x297mm"},
        {{{"page-ranges", "1-2,5"}}, "page-ranges=1-2,5"},
        {{{"job-sheets", "a b=c media=Letter"}}, "job-sheets=\"a b=c media=Letter\""},
        {{{"x", "say \"hi\""}}, "x=\"say \\\"hi\\\"\""},
        {{{"x", "back\\slash"}}, "x=\"back\\\\slash\""},
        {{{"x", "'single'"}}, "x=\"'single'\""},
        {{{"x", "{media-source=tray-2}"}}, "x=\"{media-source=tray-2}\""},
        {{{"x", "open{"}}, "x=\"open{\""},
        {{{"x", "caf\xC3\xA9"}}, "x=\"caf\xC3\xA9\""},
        {{}, ""},
    };
    for (const auto& [options, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PrintOptions::Format(options), text);
        std::string problem;
        // `Parse` returns no list and fills `problem` when the text cannot be read, so `problem`
        // is shown if the assertion fails.
        const std::optional<List> back = PrintOptions::Parse(text, problem);
        ASSERT_TRUE(back) << problem;
        // CUPS keeps options by name; the same set comes back.
        List sorted = options, got = *back;
        // Each case's names are distinct, so sorting by name alone puts both lists in one order.
        const auto by_name = [](const Option& a, const Option& b) { return a.name < b.name; };
        std::sort(sorted.begin(), sorted.end(), by_name);
        std::sort(got.begin(), got.end(), by_name);
        EXPECT_EQ(got, sorted);
    }
}

// A bare name reads as `true`, and a `no` prefix as `false`. Single quotes are stripped, media
// values are mapped to PWG names, and a later duplicate replaces an earlier one. A refused option
// is reported as written, followed by `: ` and its `Problem` text. A control character anywhere in
// the text refuses it as a whole, with no prefix, so a tab is never taken as a separator. A single
// bad option discards every good one before it.
TEST(PrintOptionsTest, ParseReadsLpText) {
    struct Case {
        std::string text;
        List options;        // when it reads
        std::string problem; // when it does not
    } cases[] = {
        {"sides=two-sided-long-edge  media=A4",
         {{"media", "iso_a4_210x297mm"}, {"sides", "two-sided-long-edge"}},
         ""},
        {"fit-to-page", {{"fit-to-page", "true"}}, ""},
        {"nofit-to-page", {{"fit-to-page", "false"}}, ""},
        {"media='Letter'", {{"media", "na_letter_8.5x11in"}}, ""},
        {"sides=one-sided sides=two-sided-short-edge", {{"sides", "two-sided-short-edge"}}, ""},
        {"", {}, ""},
        {"copies=3", {}, "copies=3: the number of copies is given on its own (one job a copy)"},
        {"sides=one-sided job-hold-until=no-hold",
         {},
         "job-hold-until=no-hold: the program sets job-hold-until itself"},
        {"sides=one-sided\nmedia=A4", {}, "the text holds a control character"},
        {"sides=one-sided\tmedia=A4", {}, "the text holds a control character"},
        {"sides=", {}, "sides=: the value is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const std::optional<List> options = PrintOptions::Parse(c.text, problem);
        // The problem text is checked in every case, so a readable text must also leave `problem`
        // empty.
        EXPECT_EQ(problem, c.problem);
        if (c.problem.empty()) {
            ASSERT_TRUE(options);
            List got = *options;
            std::sort(got.begin(), got.end(),
                      [](const Option& a, const Option& b) { return a.name < b.name; });
            EXPECT_EQ(got, c.options);
        } else {
            EXPECT_FALSE(options);
        }
    }
}

// ------------------------------------------------------------------------------------------
// Against the private CUPS server: a queue with a driver that describes its options, and a raw
// one that describes none of them

class PrinterOptionsTest : public ::testing::Test {
protected:
    // A fatal failure here stops the test before its body runs, so no test body reaches the queue
    // without a working server.
    void SetUp() override {
        raw_ = Env("LINTOR_TEST_PRINTER");
        if (Env("CUPS_SERVER").empty() || raw_.empty())
            FAIL() << "The private CUPS server is not running: run the tests through "
                      "tests/services/run (scripts/test does).";
        queue_ = std::make_unique<OptionsQueue::Queue>("lintor-options", raw_);
        // `Made()` must hold before any test uses the queue's name; `Error()` says why it could
        // not be made.
        ASSERT_TRUE(queue_->Made()) << queue_->Error();
    }
    // Cancels every job `HeldJob` recorded, and ignores a failed cancel (`why` is discarded). This
    // keeps held jobs from one test out of the next test's counts.
    void TearDown() override {
        for (int job : jobs_) {
            std::string why;
            Printers::CancelJob(job, why);
        }
    }
    // A held job of a one-page PDF on the options queue with the options.
    int HeldJob(const List& options) {
        // The same file is rewritten on each call, so every job of a test is made from the same
        // one-page document.
        const std::string pdf = dir_.File("doc.pdf");
        EXPECT_TRUE(SamplePdf::WriteFile(pdf, SamplePdf::Make("options")));
        const int job = Printers::PrintFile(queue_->Name(), pdf, "options test",
                                            Printers::kDefaultPrintTimeout, true, options);
        // A job is recorded only when `PrintFile` returns. When it throws, nothing is added and
        // there is nothing to cancel.
        jobs_.push_back(job);
        return job;
    }

    std::string raw_;
    std::unique_ptr<OptionsQueue::Queue> queue_;
    // A temporary folder that holds the document `HeldJob` writes.
    TestFiles::TempDir dir_;
    std::vector<int> jobs_;
};

// `CheckOptions` gives one verdict per option, in the order given, plus a refusal text that stays
// empty when the check could be made. Values match without regard to case. Media is mapped first,
// so `A4` passes, and a media list fails if any one part is unsupported. An unsupported value
// lists the accepted ones, joined by `, `. The raw queue leaves its keyword options undescribed
// but still judges `page-ranges`, `number-up` and `copies`. `copies` gets a verdict here even
// though `Problem` refuses it.
TEST_F(PrinterOptionsTest, CheckOptionsHoldsEachOptionAgainstWhatThePrinterLists) {
    using V = Printers::OptionVerdict;
    struct Case {
        Option option;
        V::Kind on_driver;
        std::string supported; // listed when not supported
        V::Kind on_raw;
    } cases[] = {
        {{"sides", "two-sided-long-edge"}, V::Supported, "", V::Undescribed},
        {{"sides", "TWO-SIDED-SHORT-EDGE"}, V::Supported, "", V::Undescribed},
        {{"sides", "two-sided-sideways"},
         V::NotSupported,
         "one-sided, two-sided-long-edge, two-sided-short-edge",
         V::Undescribed},
        {{"media", "A4"}, V::Supported, "", V::Undescribed},
        {{"media", "na_letter_8.5x11in"}, V::Supported, "", V::Undescribed},
        {{"media", "Legal"},
         V::NotSupported,
         "iso_a4_210x297mm, na_letter_8.5x11in",
         V::Undescribed},
        {{"media", "A4,Legal"},
         V::NotSupported,
         "iso_a4_210x297mm, na_letter_8.5x11in",
         V::Undescribed},
        {{"media-source", "tray-2"}, V::Supported, "", V::Undescribed},
        {{"media-source", "tray-3"}, V::NotSupported, "tray-1, tray-2", V::Undescribed},
        {{"print-color-mode", "monochrome"}, V::Supported, "", V::Undescribed},
        {{"print-color-mode", "bi-level"}, V::NotSupported, "monochrome, color", V::Undescribed},
        // A boolean: any range when true.
        {{"page-ranges", "1-2"}, V::Supported, "", V::Supported},
        // A list of numbers; a range of them (copies is refused as an option, but its
        // attribute is the one range CUPS gives).
        {{"number-up", "4"}, V::Supported, "", V::Supported},
        {{"number-up", "3"}, V::NotSupported, "1, 2, 4, 6, 9, 16", V::NotSupported},
        {{"copies", "9999"}, V::Supported, "", V::Supported},
        {{"copies", "10000"}, V::NotSupported, "1-9999", V::NotSupported},
        // Not described: a driver's own option name, a filter's option.
        {{"Duplex", "DuplexNoTumble"}, V::Undescribed, "", V::Undescribed},
        {{"fit-to-page", "true"}, V::Undescribed, "", V::Undescribed},
    };
    // The options keep the cases' order, so `verdicts[i]` lines up with `cases[i]`.
    List options;
    for (const Case& c : cases)
        options.push_back(c.option);
    const Printers::OptionsSupport driver = Printers::CheckOptions(queue_->Name(), options);
    const Printers::OptionsSupport raw = Printers::CheckOptions(raw_, options);
    ASSERT_EQ(driver.refusal, "");
    ASSERT_EQ(raw.refusal, "");
    ASSERT_EQ(driver.verdicts.size(), options.size());
    ASSERT_EQ(raw.verdicts.size(), options.size());
    for (size_t i = 0; i < options.size(); ++i) {
        SCOPED_TRACE(PrintOptions::Shown(options[i]));
        EXPECT_EQ(driver.verdicts[i].kind, cases[i].on_driver);
        EXPECT_EQ(driver.verdicts[i].supported, cases[i].supported);
        EXPECT_EQ(raw.verdicts[i].kind, cases[i].on_raw);
    }
}

TEST_F(PrinterOptionsTest, CheckOptionsOfAPrinterCupsDoesNotKnowOrCannotReach) {
    // A refusal is an exact text for a queue CUPS does not know and for an empty name. A queue
    // that is known gives an empty refusal.
    const List options = {{"sides", "one-sided"}};
    EXPECT_EQ(Printers::CheckOptions("no-such-queue", options).refusal,
              "Unknown printer 'no-such-queue'.");
    EXPECT_EQ(Printers::CheckOptions("", options).refusal, "No printer is set.");
    // An instance is its queue's.
    EXPECT_EQ(Printers::CheckOptions(queue_->Name() + "/proof", options).refusal, "");
}

// The options are the job's attributes at the print system, in place of the queue's defaults;
// a tray goes into media-col too, where the scheduler picks a driver's input slot.
TEST_F(PrinterOptionsTest, JobsCarryTheirOptions) {
    // Each case makes a held job and reads its attributes back from the server. The first case,
    // with no options, records the queue's own defaults: no `sides`, no `media-col`, and colour.
    // In the last case, an explicit `media-col` naming another tray is kept as given rather than
    // replaced by the one derived from `media-source`.
    struct Case {
        List options;
        std::map<std::string, std::string> attributes; // "" : the attribute is absent
    } cases[] = {
        // The queue's own defaults, which options replace.
        {{}, {{"sides", ""}, {"media-col", ""}, {"print-color-mode", "color"}}},
        {{{"sides", "two-sided-long-edge"}, {"media", "A4"}},
         {{"sides", "two-sided-long-edge"}, {"media", "iso_a4_210x297mm"}}},
        {{{"media", "Letter"}, {"print-color-mode", "monochrome"}, {"page-ranges", "1-2"}},
         {{"media", "na_letter_8.5x11in"},
          {"print-color-mode", "monochrome"},
          {"page-ranges", "1-2"}}},
        {{{"media-source", "tray-2"}},
         {{"media-source", "tray-2"}, {"media-col", "{media-source=tray-2}"}}},
        {{{"media-source", "tray-2"}, {"media-col", "{media-source=tray-1}"}},
         {{"media-source", "tray-2"}, {"media-col", "{media-source=tray-1}"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PrintOptions::Format(c.options));
        const int job = HeldJob(c.options);
        ASSERT_GT(job, 0);
        const auto attributes = OptionsQueue::JobAttributes(job);
        // The job must still be held, so it has not printed and its attributes are the ones it was
        // given.
        EXPECT_EQ(attributes.count("job-state") ? attributes.at("job-state") : "", "pending-held");
        for (const auto& [name, value] : c.attributes) {
            const auto found = attributes.find(name);
            // An absent attribute reads as `""`, which lets the case table require absence with
            // the same comparison.
            EXPECT_EQ(found == attributes.end() ? "" : found->second, value) << name;
        }
    }
}

// No job may be made, however late in the list the refused option stands, so the whole list is
// checked first. The refusal is a `RuntimeError` numbered 5. Its text shows the option with a
// newline written out as `\n`, so the message stays on one line.
TEST_F(PrinterOptionsTest, AnOptionThatFailsItsCheckIsRefusedBeforeAnyJobIsMade) {
    const auto held = [] {
        int count = 0;
        // When the job list cannot be had, the count is 0.
        if (const auto jobs = Printers::JobsTitled("options test"))
            for (const Printers::TitledJob& job : *jobs)
                count += job.state == Printers::JobStatus::Held;
        return count;
    };
    const int before = held();
    try {
        HeldJob({{"sides", "one-sided"}, {"copies", "5"}});
        ADD_FAILURE() << "the job was made";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 5);
        EXPECT_EQ(e.description, "The print option 'copies=5' cannot be used: the number of "
                                 "copies is given on its own (one job a copy).");
    }
    try {
        HeldJob({{"sides", "one-sided\ncopies=5"}});
        ADD_FAILURE() << "the job was made";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.description, "The print option 'sides=one-sided\\ncopies=5' cannot be used: "
                                 "the value holds a control character.");
    }
    // An equal count of held jobs before and after shows that neither refused call made a job.
    EXPECT_EQ(held(), before);
}

} // namespace
