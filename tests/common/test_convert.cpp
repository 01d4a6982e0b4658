/*
 * Checks the Convert helpers. ParseNumber accepts a plain decimal with an optional sign,
 * surrounding spaces, a fraction and an exponent, and returns an empty optional for anything else.
 * The CommaLocale fixture runs the same kind of checks with a comma as the process's decimal
 * separator, so parsing is shown not to follow the C numeric locale. The integer converters round
 * and raise TypeMismatch on text that is not a number. ToAnsi replaces bad UTF-8 with a fixed
 * sequence, and charset names pick how single-byte text is widened to UTF-8.
 */
#include "common/Convert.h"
#include "common/Error.h"
#include "common/Process.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// Each row gives the text, whether it must parse, and the value. The rejected rows cover empty and
// blank text, a bare sign or point, a dangling exponent, trailing or inner junk, hex, group
// separators, inf and nan, and 1e999, which overflows a double.
TEST(Convert, ParseNumberAcceptsPlainDecimalsOnly) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"0", true, 0},       {"-5", true, -5},    {"+7", true, 7},     {" 12 ", true, 12},
        {"2.5", true, 2.5},   {".5", true, 0.5},   {"5.", true, 5},     {"1e3", true, 1000},
        {"1E-2", true, 0.01}, {"", false, 0},      {" ", false, 0},     {"-", false, 0},
        {".", false, 0},      {"1e", false, 0},    {"12abc", false, 0}, {"1 2", false, 0},
        {"0x10", false, 0},   {"1,000", false, 0}, {"inf", false, 0},   {"nan", false, 0},
        {"1e999", false, 0},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the row's text to any failure message, so a failure names the input
        // that caused it.
        SCOPED_TRACE(c.text);
        const auto n = Convert::ParseNumber(c.text);
        // ASSERT rather than EXPECT ends the test at the first mismatch, so *n below is never read
        // from an empty optional.
        ASSERT_EQ(n.has_value(), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(*n, c.value);
        }
    }
}

// Runs the test body under a numeric locale whose decimal separator is a comma, as the windowed
// program does when the user's locale is, say, German. The locale is built with localedef into a
// temporary folder; the test is skipped where localedef is missing.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X characters in place with a unique suffix, so the template
        // must sit in a writable buffer such as this string's data().
        std::string templ = (std::filesystem::temp_directory_path() / "lintor-loc-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        // The locale source defines only LC_NUMERIC, with a comma as the decimal point and a point
        // as the thousands separator. A locale-aware reader such as strtod would then stop at the
        // point in "2.75".
        std::ofstream(dir_ + "/comma.src") << "LC_NUMERIC\n"
                                              "decimal_point \"<U002C>\"\n"
                                              "thousands_sep \"<U002E>\"\n"
                                              "grouping 3;3\n"
                                              "END LC_NUMERIC\n";
        try {
            // localedef warns about the categories left out and says so in its exit code.
            ChildProcess p =
                SpawnProcess({"localedef", "-c", "-i", dir_ + "/comma.src", dir_ + "/comma"},
                             {.detached = true});
            ASSERT_TRUE(p.Wait(60000));
        } catch (const RuntimeError&) {
            GTEST_SKIP() << "localedef is not installed";
        }
        ::setenv("LOCPATH", dir_.c_str(), 1);
        // Because LOCPATH now names the temporary folder, setlocale finds the freshly built
        // "comma" locale there. A null result means the build produced nothing usable, so the test
        // is skipped rather than failed.
        if (std::setlocale(LC_NUMERIC, "comma") == nullptr)
            GTEST_SKIP() << "the comma locale could not be built";
        // This confirms that the switch really took effect before the body runs; otherwise the
        // body would pass under the C locale and prove nothing.
        ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
    }
    // Later tests in the same process rely on LC_NUMERIC being back at "C" and LOCPATH being gone.
    // remove_all takes an error_code so that a failed cleanup does not throw from TearDown.
    void TearDown() override {
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

// "2,75" must be rejected even though it is the locale's own form. The converters at the end are
// checked under the same comma locale.
TEST_F(CommaLocale, NumbersAreReadWithAPointWhateverTheLocale) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"2.75", true, 2.75}, {"-0.5", true, -0.5}, {"1.5e3", true, 1500},
        {".25", true, 0.25},  {"2,75", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto n = Convert::ParseNumber(c.text);
        ASSERT_EQ(n.has_value(), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(*n, c.value);
        }
    }
    // The values are rounded to the nearest integer: 2.7 gives 3, and -3.5 gives -4.
    EXPECT_EQ(Convert::TextToInt16("2.7"), 3);
    EXPECT_EQ(Convert::TextToInt32("-3.5"), -4);
    EXPECT_DOUBLE_EQ(Convert::TextToDouble("0.125"), 0.125);
}

TEST(Convert, TextToIntegerRaisesTypeMismatchForNonNumbers) {
    // Spaces around the number are ignored. Non-numeric text raises an error instead of returning
    // zero.
    EXPECT_EQ(Convert::TextToInt32("  -12002 "), -12002);
    try {
        Convert::TextToInt16("abc");
        // This line is reached only if TextToInt16 returned normally. ADD_FAILURE records the
        // failure and lets the test go on.
        ADD_FAILURE() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, PlatformError::TypeMismatch);
    }
}

TEST(Convert, ToAnsiKeepsValidUtf8AndReplacesEveryInvalidByte) {
    // r is the replacement sequence ToAnsi writes. The rows show the count: an overlong two-byte
    // form gives two r, and a four-byte form beyond the range gives four, so each byte of a
    // rejected sequence is replaced on its own. A lead byte cut short by an ASCII byte gives one
    // r, and the ASCII byte is kept.
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain ascii\r\n", "plain ascii\r\n"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\x80", r}, // a continuation byte alone
        {"\xC3", r}, // a character cut short at the end
        {"\xC3"
         "A",
         r + "A"},                           // ... and in the middle
        {"\xC0\xAF", r + r},                 // an overlong form
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // The last row is built with an explicit length of 3, so the embedded NUL is part of the input
    // and must come through unchanged.
    for (const auto& c : cases) {
        // PrintToString escapes the raw bytes, so the trace stays readable when the input is
        // invalid UTF-8.
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(Convert::ToAnsi(c.in), c.out);
    }
}

} // namespace

// Charset names are matched ignoring case, spaces and surrounding quotes, us-ascii counts as
// UTF-8, and unknown or empty names give Unknown. In the conversion below the two code pages
// differ only on byte 0x80, which becomes a two-byte sequence under Latin1 and a three-byte one
// under Windows1252.
TEST(ConvertCharsets, NamesIgnoreCaseAndSingleByteTextBecomesUtf8) {
    using Convert::Charset;
    const std::pair<const char*, Charset> names[] = {{"UTF-8", Charset::Utf8},
                                                     {"us-ascii", Charset::Utf8},
                                                     {"ISO-8859-1", Charset::Latin1},
                                                     {"iso-8859-1", Charset::Latin1},
                                                     {" \"Latin1\" ", Charset::Latin1},
                                                     {"windows-1252", Charset::Windows1252},
                                                     {"CP1252", Charset::Windows1252},
                                                     {"Shift_JIS", Charset::Unknown},
                                                     {"", Charset::Unknown}};
    for (const auto& [name, set] : names)
        EXPECT_EQ(Convert::CharsetNamed(name), set) << name;
    // "Müller & Söhne £5 €" in the two code pages.
    const std::string latin1 = "M\xFCller & S\xF6hne \xA3"
                               "5 \x80";
    EXPECT_EQ(Convert::SingleByteToUtf8(latin1, Charset::Latin1),
              "M\xC3\xBCller & S\xC3\xB6hne \xC2\xA3"
              "5 \xC2\x80");
    EXPECT_EQ(Convert::SingleByteToUtf8(latin1, Charset::Windows1252),
              "M\xC3\xBCller & S\xC3\xB6hne \xC2\xA3"
              "5 \xE2\x82\xAC");
}
