// Text-to-number conversions shared by the INI and XML readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Convert {
// The text without the blanks and tabs around it.
std::string_view TrimBlanks(std::string_view text);

// A plain decimal number with optional blanks around it, an optional sign, digits, an optional
// fraction and exponent; nullopt for anything else (the empty text included).
std::optional<double> ParseNumber(std::string_view text);

// Rounds to the nearest integer, a half to the even neighbour; raises the overflow error (6)
// outside the width's range.
int16_t ToInt16(double value);
int32_t ToInt32(double value);

// The text as a number of the width; the type-mismatch error (13) when it is not a number.
int16_t TextToInt16(std::string_view text);
int32_t TextToInt32(std::string_view text);
double TextToDouble(std::string_view text);

// The program's text in the system's ANSI code page, which here is UTF-8: valid UTF-8 passes
// unchanged, and each byte that does not belong to a valid character becomes U+FFFD. The one
// place where text meets the code page of files.
std::string ToAnsi(std::string_view text);

// A JSON string value of the text, with its quotes: valid UTF-8 (ToAnsi), quotes, backslashes
// and control characters (DEL too) escaped.
std::string JsonString(std::string_view text);

// The single-byte character sets that outside text may declare and the program reads.
enum class Charset { Utf8, Latin1, Windows1252, Unknown };
// The character set an encoding name (XML declaration, HTTP charset) stands for, ignoring case:
// "UTF-8", "ISO-8859-1" and its aliases, "windows-1252"; US-ASCII reads as UTF-8.
Charset CharsetNamed(std::string_view name);
// Text in ISO-8859-1 or windows-1252 as UTF-8 (windows-1252's five unused bytes become U+FFFD).
std::string SingleByteToUtf8(std::string_view text, Charset charset);
} // namespace Convert
