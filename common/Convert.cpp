#include "Convert.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "Error.h"

namespace Convert {

std::optional<double> ParseNumber(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    const std::string_view t = text.substr(b, e - b);
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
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
    if (i != t.size())
        return std::nullopt;
    const std::string s(t);
    const double value = std::strtod(s.c_str(), nullptr);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

namespace {
template <typename Int> Int RoundToWidth(double value) {
    const double r = std::nearbyint(value); // the default rounding mode rounds a half to even
    if (!(r >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          r <= static_cast<double>(std::numeric_limits<Int>::max())))
        PlatformError::Raise(PlatformError::Overflow);
    return static_cast<Int>(r);
}

double NumberOrMismatch(std::string_view text) {
    const auto n = ParseNumber(text);
    if (!n)
        PlatformError::Raise(PlatformError::TypeMismatch);
    return *n;
}
} // namespace

int16_t ToInt16(double value) { return RoundToWidth<int16_t>(value); }
int32_t ToInt32(double value) { return RoundToWidth<int32_t>(value); }
int16_t TextToInt16(std::string_view text) { return ToInt16(NumberOrMismatch(text)); }
int32_t TextToInt32(std::string_view text) { return ToInt32(NumberOrMismatch(text)); }
double TextToDouble(std::string_view text) { return NumberOrMismatch(text); }

} // namespace Convert
