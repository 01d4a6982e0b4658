#include "Convert.h"
#include "Error.h"

#include <gtest/gtest.h>
#include <string>

namespace {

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
        SCOPED_TRACE(c.text);
        const auto n = Convert::ParseNumber(c.text);
        ASSERT_EQ(n.has_value(), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(*n, c.value);
        }
    }
}

TEST(Convert, TextToIntegerRaisesTypeMismatchForNonNumbers) {
    EXPECT_EQ(Convert::TextToInt32("  -12002 "), -12002);
    try {
        Convert::TextToInt16("abc");
        ADD_FAILURE() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, PlatformError::TypeMismatch);
    }
}

TEST(Convert, ToAnsiKeepsValidUtf8AndReplacesEveryInvalidByte) {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(Convert::ToAnsi(c.in), c.out);
    }
}

} // namespace
