/*
 * Parses decimal text into doubles and 16- or 32-bit integers, turns text into valid UTF-8 and
 * JSON string literals, and converts single-byte charsets to UTF-8. The text-to-integer path runs
 * ParseNumber (trim, strict grammar check, locale-independent strtod_l), then rounds a half to
 * even and checks the range. Failures are thrown as RuntimeError: type mismatch for text that is
 * not a number, overflow for a rounded value outside the width. JsonString runs ToAnsi first, so
 * its escaping only sees valid UTF-8. CharsetNamed picks a charset from a name, and
 * SingleByteToUtf8 maps each byte to a code point and re-encodes it.
 */
#include "common/Convert.h"

#include "common/Error.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace Convert {

// Only spaces and tabs count as blanks, so newlines and other whitespace stay. An all-blank text
// gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    return text.substr(b, e - b);
}

std::optional<double> ParseNumber(std::string_view text) {
    const std::string_view t = Convert::TrimBlanks(text);
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    // Integer and fraction digits are counted together, so "5.", ".5" and "-.5" pass, while "." or
    // a sign alone gives nullopt.
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        ++i;
        ++digits;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    // An exponent mark needs at least one digit after its optional sign: "1e5" and "1E-3" pass,
    // while "1e" and "1e+" give nullopt.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-'))
            ++j;
        size_t exp_digits = 0;
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            ++j;
            ++exp_digits;
        }
        if (exp_digits == 0)
            return std::nullopt;
        i = j;
    }
    // Any leftover character, such as in "12abc", "0x1F" or "1 2", rejects the whole text. As a
    // result strtod_l only ever sees text that fits the grammar above.
    if (i != t.size())
        return std::nullopt;
    // Read in the C locale: the windowed program runs under the user's locale, whose decimal
    // separator may be a comma, and plain strtod would then stop at the point.
    static const locale_t c_locale = ::newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    // strtod_l needs a NUL-terminated string, which a string_view does not provide, so the text is
    // copied.
    const std::string s(t);
    const double value = ::strtod_l(s.c_str(), nullptr, c_locale);
    // Text that fits the grammar can still exceed a double's range: "1e999" becomes infinity and
    // is rejected here.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

namespace {
template <typename Int> Int RoundToWidth(double value) {
    // 2.5 rounds to 2, 3.5 to 4 and -2.5 to -2.
    const double r = std::nearbyint(value); // the default rounding mode rounds a half to even
    // The range test is negated so that a NaN, which fails both comparisons, also raises overflow.
    // 32767.5 rounds to 32768, which raises overflow for int16_t.
    if (!(r >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          r <= static_cast<double>(std::numeric_limits<Int>::max())))
        PlatformError::Raise(PlatformError::Overflow);
    return static_cast<Int>(r);
}

// Non-numeric text raises type mismatch before any rounding, so TextToInt16("abc") raises 13 while
// TextToInt16("99999") raises 6.
double NumberOrMismatch(std::string_view text) {
    const auto n = ParseNumber(text);
    if (!n)
        PlatformError::Raise(PlatformError::TypeMismatch);
    return *n;
}
} // namespace

int16_t ToInt16(double value) {
    return RoundToWidth<int16_t>(value);
}
int32_t ToInt32(double value) {
    return RoundToWidth<int32_t>(value);
}
int16_t TextToInt16(std::string_view text) {
    return ToInt16(NumberOrMismatch(text));
}
int32_t TextToInt32(std::string_view text) {
    return ToInt32(NumberOrMismatch(text));
}
double TextToDouble(std::string_view text) {
    return NumberOrMismatch(text);
}

std::string ToAnsi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t len = 0;
        uint32_t min = 0;
        // ASCII bytes are copied one by one.
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            min = 0x10000;
        }
        // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF leave len at zero, so they are invalid. A
        // sequence cut off by the end of the text is also invalid.
        bool valid = len != 0 && i + len <= text.size();
        uint32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Decoding stops at the first byte that is not a continuation byte.
        for (size_t k = 1; valid && k < len; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF are not characters.
        valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        // E0 80 80 decodes to 0, which is below 0x800, so it is rejected as overlong. F4 90 80 80
        // decodes to 0x110000 and is rejected as too large.
        if (valid) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // Only the lead byte is replaced and skipped, so each following byte is examined
            // again. A stray continuation byte gets its own replacement, and an ASCII byte that
            // interrupted a sequence is kept.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : ToAnsi(text)) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

namespace {

// Case folding covers ASCII letters only and does not depend on the locale. The lengths must match
// exactly.
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Writes one to three bytes, so only code points below 0x10000 are covered. Both kinds of value
// passed in fit, being either a byte or a uint16_t table entry. For example, 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// windows-1252's bytes 0x80 to 0x9F; 0xFFFD where the code page defines no character.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

} // namespace

Charset CharsetNamed(std::string_view name) {
    name = TrimBlanks(name);
    // One pair of matching quotes around the name is dropped, so 'UTF-8' in quotes matches. A lone
    // or mismatched quote stays, and the name then matches nothing.
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') &&
        name.back() == name.front())
        name = name.substr(1, name.size() - 2);
    for (const char* utf8 : {"utf-8", "utf8", "us-ascii", "ascii"})
        if (SameNoCase(name, utf8))
            return Charset::Utf8;
    for (const char* latin1 : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1",
                               "iso-ir-100", "cp819", "ibm819"})
        if (SameNoCase(name, latin1))
            return Charset::Latin1;
    for (const char* cp1252 : {"windows-1252", "cp1252", "x-cp1252"})
        if (SameNoCase(name, cp1252))
            return Charset::Windows1252;
    // Empty and unlisted names give Unknown.
    return Charset::Unknown;
}

std::string SingleByteToUtf8(std::string_view text, Charset charset) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Only windows-1252 remaps bytes 0x80 to 0x9F. Every other charset value, Utf8 and Unknown
        // included, maps each byte to the code point of the same number, as Latin-1 does.
        if (b >= 0x80 && b < 0xA0 && charset == Charset::Windows1252)
            AppendUtf8(out, kWindows1252High[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

} // namespace Convert
