// The keys of Lintor.ini in one table (what each takes and what it reads as when missing), and the
// check of a whole settings file against it: used by the window's and the service's start-up, by
// the service's reload and by `lintor --check`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SettingsCheck {

// The section that holds the settings.
inline constexpr const char* kSection = "Settings";
// The section that holds the print routes (PrintRoutes).
inline constexpr const char* kRoutesSection = "Routes";

enum class Kind {
    Text,       // UTF-8 text
    Secret,     // the same, never shown in a message
    Boolean,    // True or False; also Yes/No, On/Off, 1/0, and any text that holds "true"/"false"
    Whole,      // a whole number within [min, max]
    Time,       // a time of day: H:MM or H:MM:SS
    TeUrl,      // the TE's URL, ending in /te/servlet/VNServlet
    Url,        // a proxy's URL or host:port
    JournalUrl, // a PostgreSQL URL or key=value string, without a password
    Program,    // the PDF host's executable (empty: looked up in the registry file)
    Printer,    // a CUPS queue (empty: the default printer)
    Status,     // one of All, New, Ready, Downloaded
    Hours,      // working hours: "Mon-Fri 07:30-18:00, Sat 09:00-12:00" (empty: always open)
    AlertUrl,   // an https:// address; never shown, as it may hold a token (empty: no alerts)
    Header,     // one HTTP header "Name: value", a secret never shown
};

struct KeyRule {
    const char* key;
    Kind kind;
    int32_t min = 0; // Whole: the range
    int32_t max = 0;
    const char* unit = ""; // Whole: what the number counts ("minutes"), for the messages
    // What a missing or empty value reads as. A bad value reads as this too (raised to the
    // range's minimum), and a whole number out of range as the nearest end of the range.
    const char* fallback = "";
};

// Every key of the settings file, each once.
const std::vector<KeyRule>& Keys();
// The key's rule (names match without regard to case), or nullptr for an unknown key.
const KeyRule* Find(std::string_view key);

// The values as the rules read them (the key must be in the table).
std::optional<bool> ParseBoolean(std::string_view text);
int32_t WholeValue(const KeyRule& rule, const std::string& text);
bool BooleanValue(const KeyRule& rule, const std::string& text);
int32_t ReadWhole(const std::string& ini_file, const char* key);
bool ReadBoolean(const std::string& ini_file, const char* key);

// The printer a stored PrinterName leads to: the named printer when it is installed (exact name),
// else the default printer (standing in for a name that is not installed).
struct PrinterChoice {
    std::string name; // the printer to print on; the stored name when none can be found
    std::string driver, port;
    bool found = false;     // `name` is installed
    bool stands_in = false; // the default printer stands in for a stored name not installed
    bool reachable = true;  // the print system answered
    std::string server;     // the print server asked
    std::vector<std::string> installed;
};
PrinterChoice ChoosePrinter(const std::string& stored);
// "Printer 'X' is not installed; printing on the default printer 'Y'" for a stand-in, else "".
std::string StandInNotice(const std::string& stored, const PrinterChoice& choice);

enum class Severity { Warning, Error };

struct Problem {
    Severity severity = Severity::Error;
    std::string key;   // the key, "[section]" for a section, empty for the file as a whole
    std::string value; // as the file holds it; empty for a password
    std::string text;  // what is wrong and what the key takes
    std::string line;  // the whole message: "FILE: KEY=VALUE: TEXT"
};

// How a PrinterName that is not installed counts: an error (the service, --check), or nothing
// when the default printer can stand in (the window, which says so itself).
enum class PrinterRule { MustBeInstalled, DefaultStandsIn };

// Every problem of the settings file: values that do not fit their keys (errors), unknown keys
// and sections, keys read nowhere and a password others can read (warnings), a missing TE URL,
// the printer and the PDF host (errors). A file that cannot be read is one error.
std::vector<Problem> Check(const std::string& ini_file, PrinterRule rule);
bool HasErrors(const std::vector<Problem>& problems);
// The problems' lines, one a line.
std::string Lines(const std::vector<Problem>& problems);

// `lintor --check [ROOT]`: the problems of the root folder's Lintor.ini on standard error, one
// line each, and a count on standard output. 0 when there is no error, 2 otherwise (also for a
// root folder given that does not exist).
int Command(const std::string& root, bool root_given);

// The print station's start-up check: warnings go to standard error; errors too, and into the
// day's log file, and the result is false (the station does not start).
bool ServiceStart();

// The nearest of the candidates by edit distance (letter case ignored), or "" when none is near.
std::string Nearest(std::string_view name, const std::vector<std::string>& candidates);

} // namespace SettingsCheck
