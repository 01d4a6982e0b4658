// Print options: checks, media names, their `lp -o` text.
#include "platform/PrintOptions.h"

#include "common/Convert.h"

#include <cctype>
#include <cups/cups.h>
#include <strings.h>

namespace PrintOptions {
namespace {

// Byte limits of a name and of a value, the numbers Problem's texts give.
constexpr size_t kMaxName = 255;
constexpr size_t kMaxValue = 1023;

// ASCII letters and digits by range, so the locale cannot add any.
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The options the print road sets on every job itself.
const char* const kReserved[] = {"copies", "job-hold-until", "job-name", "document-format",
                                 "requesting-user-name"};

// Characters that need no quotes in `lp -o` text.
bool PlainValueChar(char c) {
    // Any other character, including a blank, a quote or a byte above 127, makes Format quote the
    // whole value.
    if (IsLetter(c) || IsDigit(c))
        return true;
    switch (c) {
    case '-':
    case '_':
    case '.':
    case ',':
    case ':':
    case '/':
    case '+':
    case '@':
    case '%':
        return true;
    default:
        return false;
    }
}

// A PWG name stays; an IPP/1.1 name ("iso-a4", "na-letter") and a common one ("A4", "Letter",
// in any letter case, as drivers name them) become the PWG name.
std::string NormalMedia(const std::string& part) {
    // Lookups go from strict to loose. An exact PWG name comes first, so it is never rewritten;
    // then the IPP/1.1 name, then the PPD name as given, and last the PPD name recapitalised.
    if (part.empty() || pwgMediaForPWG(part.c_str()))
        return part;
    if (const pwg_media_t* media = pwgMediaForLegacy(part.c_str()); media && media->pwg)
        return media->pwg;
    if (const pwg_media_t* media = pwgMediaForPPD(part.c_str()); media && media->pwg)
        return media->pwg;
    // First letter upper, the rest lower: "LETTER" becomes "Letter" and "a4" becomes "A4" for a
    // second PPD lookup.
    std::string capitalised = part;
    for (size_t i = 0; i < capitalised.size(); ++i)
        capitalised[i] =
            static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(capitalised[i]))
                                     : std::tolower(static_cast<unsigned char>(capitalised[i])));
    if (const pwg_media_t* media = pwgMediaForPPD(capitalised.c_str()); media && media->pwg)
        return media->pwg;
    // A name no table knows is kept as written, not refused.
    return part;
}

} // namespace

std::string Shown(const Option& option) {
    return option.name + "=" + option.value;
}

// The checks run in order and the first failing one gives the text. "copies" is tested before the
// reserved list, which also holds it, so that it gets its own reason.
std::string Problem(const Option& option) {
    const std::string& name = option.name;
    if (name.empty())
        return "an option needs a name";
    if (name.size() > kMaxName)
        return "the option's name is longer than 255 bytes";
    if (!IsLetter(name[0]))
        return "an option's name begins with a letter";
    // Checks every byte, the first one again, so a name like "ok=x" or "a b" is refused here.
    for (char c : name)
        if (!IsLetter(c) && !IsDigit(c) && c != '-' && c != '_' && c != '.')
            return "an option's name is letters, digits, '-', '_' and '.'";
    // strcasecmp makes "COPIES" or "Job-Name" as reserved as their lower-case forms.
    if (::strcasecmp(name.c_str(), "copies") == 0)
        return "the number of copies is given on its own (one job a copy)";
    for (const char* reserved : kReserved)
        if (::strcasecmp(name.c_str(), reserved) == 0)
            return std::string("the program sets ") + reserved + " itself";
    const std::string& value = option.value;
    if (value.empty())
        return "the value is empty";
    if (value.size() > kMaxValue)
        return "the value is longer than 1023 bytes";
    // Bytes below 0x20 (tab, newline, carriage return) and DEL are refused; a plain space passes
    // and only makes Format quote the value.
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "the value holds a control character";
    if (Convert::ToAnsi(value) != value)
        return "the value is not UTF-8 text";
    return std::string();
}

Option Normalised(Option option) {
    // Only the media option is touched, its name matched in any letter case. The name keeps the
    // case it was given in.
    if (::strcasecmp(option.name.c_str(), "media") != 0)
        return option;
    std::string out;
    size_t from = 0;
    // Splits on commas, empty parts included: "A4,,legal" gives three parts, and the empty middle
    // part stays empty, so the commas stay where they were.
    for (;;) {
        const size_t comma = option.value.find(',', from);
        // With no comma left, comma - from wraps to a huge count, and substr takes the rest of the
        // value.
        out += NormalMedia(option.value.substr(from, comma - from));
        if (comma == std::string::npos)
            break;
        out += ',';
        from = comma + 1;
    }
    option.value = out;
    return option;
}

std::string Format(const List& options) {
    std::string text;
    for (const Option& option : options) {
        if (!text.empty())
            text += ' ';
        text += option.name + '=';
        // An empty value is never plain, so it is written as a pair of quotes.
        bool plain = !option.value.empty();
        for (char c : option.value)
            plain = plain && PlainValueChar(c);
        if (plain) {
            text += option.value;
            continue;
        }
        text += '"';
        for (char c : option.value) {
            // A backslash goes before each double quote and backslash: the value a"b is written
            // "a\"b".
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text;
}

std::optional<List> Parse(const std::string& text, std::string& problem) {
    problem.clear();
    // A control character would be taken by CUPS as a blank between options; it is refused
    // before, so that no text reads as options it does not show.
    for (char c : text) {
        // Tab, newline and the other bytes below 0x20 are refused, as is DEL.
        if ((static_cast<unsigned char>(c) < 0x20 && c != ' ') || c == 0x7F) {
            problem = "the text holds a control character";
            return std::nullopt;
        }
    }
    cups_option_t* parsed = nullptr;
    // cupsParseOptions allocates the array, and it is freed on both ways out below. On failure it
    // is freed only after the failing option has been copied into problem.
    const int count = cupsParseOptions(text.c_str(), 0, &parsed);
    List options;
    for (int i = 0; i < count; ++i) {
        // A null name or value becomes empty text, which Problem then refuses.
        Option option{parsed[i].name ? parsed[i].name : "", parsed[i].value ? parsed[i].value : ""};
        if (const std::string why = Problem(option); !why.empty()) {
            problem = Shown(option) + ": " + why;
            cupsFreeOptions(count, parsed);
            return std::nullopt;
        }
        // Each option is normalised only after it passes its check, so media names come out in PWG
        // form where the tables know them.
        options.push_back(Normalised(option));
    }
    cupsFreeOptions(count, parsed);
    return options;
}

} // namespace PrintOptions
