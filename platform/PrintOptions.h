// Print options as `lp -o` takes them (name=value): the checks that keep them from carrying
// anything but one option each, media names in their PWG form, and their one-line text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace PrintOptions {

struct Option {
    std::string name;
    std::string value;
    bool operator==(const Option&) const = default;
};
using List = std::vector<Option>;

// Why the option cannot go to the print system; empty text when it can. A name is a letter
// followed by letters, digits, '-', '_' or '.' (IPP keywords and PPD option names), at most 255
// bytes; a value is UTF-8 text of at most 1023 bytes without control characters, not empty.
// The options the print road sets itself are refused: copies (one job is made per copy),
// job-hold-until (jobs are held until their writer releases them), job-name (held jobs are found
// again by it), document-format and requesting-user-name.
std::string Problem(const Option& option);

// The option with a media size given by its common name ("A4", "Letter", "legal", as drivers
// name them; libcups's pwgMediaForPPD) or its IPP/1.1 name ("iso-a4"; pwgMediaForLegacy)
// replaced by its PWG name ("iso_a4_210x297mm"; pwgMediaForPWG tells one); each part of a
// comma-separated media value on its own. Names the tables do not know, and every other option,
// are left as they are.
Option Normalised(Option option);

// The options as one line of `lp -o` text, "sides=two-sided-long-edge media=iso_a4_210x297mm":
// a value that holds anything but letters, digits and - _ . , : / + @ % is put in double quotes
// with a backslash before each double quote and backslash, so that Parse reads it back as it
// was.
std::string Format(const List& options);

// Reads `lp -o` text as CUPS does (cupsParseOptions: blanks between options, quotes and
// backslashes in values; a name without a value is a boolean option, "true", or "false" after a
// "no" prefix), each option checked and normalised, in the order of their names as CUPS keeps
// them (a repeated name keeps its last value). nullopt, with the first problem in `problem`
// ("name=value: why"), when an option fails its check.
std::optional<List> Parse(const std::string& text, std::string& problem);

// "name=value", as messages show an option.
std::string Shown(const Option& option);

} // namespace PrintOptions
