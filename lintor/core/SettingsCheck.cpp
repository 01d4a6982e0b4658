// The settings file's key table and its check.
#include "lintor/core/SettingsCheck.h"

#include "common/Convert.h"
#include "common/DateTime.h"
#include "common/MInfCommon.h"
#include "common/MInfIniFileIO.h"
#include "lintor/core/AlertSender.h"
#include "lintor/core/JournalStream.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/PollHours.h"
#include "lintor/core/PrintRoutes.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/PgJournal.h"
#include "platform/MInfRegistry.h"
#include "platform/Printers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsCheck {

namespace {

const char* const kIniName = "Lintor.ini";
const char* const kTeUrlEnd = "/te/servlet/VNServlet";

// The readers cut a value to this many bytes.
constexpr size_t kMaxValueBytes = 254;

// The words ManualDocStatus may hold, compared with letter case ignored.
const char* const kStatusWords[] = {"All", "New", "Ready", "Downloaded"};

using MInfCommon::EqualNoCase;

// Only ASCII letters are lowered; the bytes of other UTF-8 characters pass unchanged, so they
// compare as they are.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Outside text as a message may show it: control characters escaped, valid UTF-8, and a name
// of no sensible length cut short.
std::string Shown(std::string_view text, size_t most = 4096) {
    // The cut is made on the raw text before escaping, so `most` counts input bytes, and "..."
    // marks that the text was cut.
    if (text.size() > most)
        return Convert::ToAnsi(MInfCommon::EscapeControls(text.substr(0, most))) + "...";
    return Convert::ToAnsi(MInfCommon::EscapeControls(text));
}

// Names longer than this are no slip of a known one.
constexpr size_t kLongestName = 64;

// Edit distance with adjacent transpositions (optimal string alignment), letter case ignored.
size_t Distance(std::string_view a_text, std::string_view b_text) {
    // The table is (size of a + 1) by (size of b + 1); Nearest keeps names to kLongestName before
    // calling. For example "PolPeriod" against "PollPeriod" is 1 (one insertion), and "TiemOut"
    // against "TimeOut" is 1 through the transposition step below.
    const std::string a = Lower(a_text), b = Lower(b_text);
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbouring letters swapped count as one edit, not two substitutions.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// A whole number: digits with an optional minus sign (the readers drop the blanks around it);
// one too long for the type reads as the largest (or smallest) there is.
std::optional<int64_t> ParseWhole(std::string_view text) {
    // "-007" leaves the significant digits "7" and gives -7. "000" leaves none and gives 0. "-"
    // and "+5" give nullopt. Eighteen significant digits always fit in int64_t, so stoll cannot
    // throw; with nineteen or more, the result saturates to INT64_MAX or INT64_MIN whatever the
    // digits are.
    const bool negative = text.starts_with('-');
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != digits.npos)
        return std::nullopt;
    const std::string_view significant =
        digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (significant.size() > 18)
        return negative ? INT64_MIN : INT64_MAX;
    const int64_t number = significant.empty() ? 0 : std::stoll(std::string(significant));
    return negative ? -number : number;
}

// A time of day alone (no date), as the readers parse it.
bool IsTimeOfDay(std::string_view text) {
    // The text must parse and carry no date part: "08:30" passes, and a value with a date fails.
    const auto time = DateTime::Parse(text);
    return time && time->DatePart().IsNull();
}

// True only for a regular file this process may execute, so a folder with its search bit set does
// not pass.
bool CanRun(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + Shown(name);
    return text;
}

// Collects the problems of one file, each with its whole line.
class Report {
public:
    // One Report per checked file; every line it builds starts with that file's name as Shown
    // gives it.
    explicit Report(std::string file) : file_(std::move(file)) {}

    // "FILE: KEY=VALUE: TEXT", "FILE: KEY: TEXT" (no value, or a hidden one) or "FILE: TEXT".
    void Add(Severity severity, const std::string& key, const std::string* value,
             const std::string& text) {
        Problem p;
        p.severity = severity;
        p.key = key;
        // A null value is kept as empty text in the Problem, and the line then shows the key
        // alone.
        p.value = value != nullptr ? *value : std::string();
        p.text = text;
        p.line = Shown(file_) + ": ";
        if (!key.empty())
            p.line += Shown(key, kLongestName) +
                      (value != nullptr ? "=" + Shown(*value) : std::string()) + ": ";
        p.line += text;
        problems_.push_back(std::move(p));
    }
    // Moves the problems out, so a second Take returns nothing.
    std::vector<Problem> Take() { return std::move(problems_); }

private:
    std::string file_;
    std::vector<Problem> problems_;
};

std::string Range(const KeyRule& rule) {
    // For example TimeOut's rule gives "(1-32767)".
    return "(" + std::to_string(rule.min) + "-" + std::to_string(rule.max) + ")";
}

// The value of a key as a message may show it (nullptr: not at all).
const std::string* ShownValue(const KeyRule& rule, const std::string& value, std::string& masked) {
    // Secrets, the alert header and the alert URL are not shown at all, not even masked. URLs are
    // shown as LogMod::UrlForLog gives them, kept in the caller's `masked`, so the pointer
    // returned is valid only while `masked` or `value` is.
    if (rule.kind == Kind::Secret)
        return nullptr;
    if (rule.kind == Kind::Header || rule.kind == Kind::AlertUrl)
        return nullptr;
    if (rule.kind == Kind::TeUrl || rule.kind == Kind::Url) {
        masked = LogMod::UrlForLog(value);
        return &masked;
    }
    return &value;
}

// A problem text that begins with its key ("AlertUrl: ...") without it: the line names the key.
std::string WithoutKey(const std::string& text) {
    // The prefix is dropped only when no blank or "=" comes before the first ": ". "AlertUrl: not
    // https" becomes "not https", while "the host: x" stays whole.
    const size_t colon = text.find(": ");
    if (colon == std::string::npos || text.find_first_of(" =", 0) < colon)
        return text;
    return text.substr(colon + 2);
}

// What is wrong with a present, non-empty value of the key, or "" when it fits. The printer and
// the PDF host are checked with the file as a whole, the journal's URL by CheckValues.
std::string ValueProblem(const KeyRule& rule, const std::string& value) {
    // The kinds that return "" here take any text, or are checked by CheckValues or by the
    // whole-file checks.
    switch (rule.kind) {
    case Kind::Boolean:
        // ParseBoolean also takes any text holding "true" or "false", so an old value such as
        // "IsTrue" passes.
        if (!ParseBoolean(value))
            return "not True or False (also taken: Yes/No, On/Off, 1/0)";
        return "";
    case Kind::Whole: {
        // An unparsable number and one out of range get the same text. TimeOut=0 gives "not a
        // whole number of seconds (1-32767)".
        const auto number = ParseWhole(value);
        if (!number || *number < rule.min || *number > rule.max)
            return std::string("not a whole number of ") + rule.unit + " " + Range(rule);
        return "";
    }
    case Kind::Time:
        if (!IsTimeOfDay(value))
            return "not a time of day (HH:MM or HH:MM:SS, 00:00 to 23:59:59)";
        return "";
    case Kind::TeUrl:
        if (!MainMod::IsTeUrl(value))
            return std::string("not a TE URL: it must end in ") + kTeUrlEnd +
                   " (letter case counts)";
        // The port problem's final full stop is dropped, so it reads like the other texts, which
        // end without one.
        if (std::string port = MainMod::TeUrlPortProblem(value); !port.empty()) {
            if (port.back() == '.')
                port.pop_back();
            return port;
        }
        return "";
    case Kind::Status:
        for (const char* word : kStatusWords)
            if (EqualNoCase(value, word))
                return "";
        return "not one of All, New, Ready, Downloaded";
    case Kind::AlertUrl:
        return WithoutKey(AlertSender::CheckUrl(value));
    case Kind::Header:
        return WithoutKey(AlertSender::CheckHeader(value));
    case Kind::Hours: // each of its problems on a line of its own, by CheckValues
    case Kind::Text:
    case Kind::Secret:
    case Kind::Url:
    case Kind::JournalUrl: // told with its own severity by CheckValues
    case Kind::Program:
    case Kind::Printer:
        return "";
    }
    return "";
}

// The lines of [Settings] that the readers use: the first of each key in the first such section.
struct KeyLine {
    // Both pointers point into storage the caller keeps: Keys()'s static table and the vector of
    // lines read. A KeyLine is valid only while those lines live.
    const KeyRule* rule;
    const MInfIniFileIO::IniLine* line;
};

void CheckLines(const std::vector<MInfIniFileIO::IniLine>& lines, Report& report,
                std::vector<KeyLine>& used) {
    using MInfIniFileIO::IniLine;
    // The known keys, in table order, are the candidates for "did you mean"; Nearest keeps the
    // first of equally near ones.
    std::vector<std::string> key_names;
    for (const KeyRule& rule : Keys())
        key_names.emplace_back(rule.key);
    const std::vector<std::string> sections = {kSection, kRoutesSection};
    const std::string settings = std::string("[") + kSection + "]";
    for (const IniLine& line : lines) {
        // Every line carries the section it sits in, so key lines and section headers alike are
        // matched against [Settings] here.
        const bool in_settings = EqualNoCase(line.section, kSection);
        if (line.kind == IniLine::Kind::Section) {
            const std::string name = "[" + line.section + "]";
            // The routes' keys are told by CheckRoutes.
            if (EqualNoCase(line.section, kRoutesSection)) {
                // A repeated [Routes] header gets its own warning; the routes' keys are still left
                // to CheckRoutes.
                if (!line.first_section)
                    report.Add(Severity::Warning, name, nullptr,
                               "a second [" + std::string(kRoutesSection) + "] section (line " +
                                   std::to_string(line.number) + "): its routes are not read");
                continue;
            }
            if (in_settings && !line.first_section) {
                report.Add(Severity::Warning, name, nullptr,
                           "a second " + settings + " section (line " +
                               std::to_string(line.number) + "): its keys are not read");
            } else if (!in_settings) {
                // An unknown section's name is compared with [Settings] and [Routes] only.
                const std::string near = Nearest(line.section, sections);
                report.Add(Severity::Warning, name, nullptr,
                           near.empty() ? "unknown section; its keys are not read"
                                        : "unknown section; did you mean [" + near + "]?");
            }
            continue;
        }
        if (line.kind == IniLine::Kind::Other) {
            report.Add(Severity::Warning, "", nullptr,
                       "line " + std::to_string(line.number) +
                           ": neither a [section] nor a key=value line; it is not read");
            continue;
        }
        // Any other kind of line passes without a word.
        if (line.kind != IniLine::Kind::Key)
            continue;
        if (line.section.empty()) {
            report.Add(Severity::Warning, line.key, nullptr,
                       "before any section; it is not read (settings belong under " + settings +
                           ")");
            continue;
        }
        // Keys of an unknown section or of a second [Settings] are told with their section.
        if (!in_settings || !line.first_section)
            continue;
        // Find ignores letter case, so "timeout" reaches TimeOut's rule.
        const KeyRule* rule = Find(line.key);
        if (rule == nullptr) {
            const std::string near = Nearest(line.key, key_names);
            report.Add(Severity::Warning, line.key, nullptr,
                       near.empty() ? "unknown key; it is not read"
                                    : "unknown key; did you mean " + near + "?");
            continue;
        }
        // A key met again in the first [Settings] is a duplicate, matched by its rule (so letter
        // case does not matter). Only the first line stays in `used`, as the readers take only the
        // first.
        const auto earlier = std::find_if(used.begin(), used.end(),
                                          [&](const KeyLine& k) { return k.rule == rule; });
        if (earlier != used.end()) {
            report.Add(Severity::Warning, line.key, nullptr,
                       "set again on line " + std::to_string(line.number) +
                           "; only the first one (line " + std::to_string(earlier->line->number) +
                           ") is read");
            continue;
        }
        // The pointer is to an element of `lines`, which Check keeps alive for the whole check.
        used.push_back({rule, &line});
    }
}

void CheckValues(const std::vector<KeyLine>& used, Report& report) {
    for (const KeyLine& k : used) {
        const KeyRule& rule = *k.rule;
        const std::string& value = k.line->value;
        std::string masked;
        const std::string* shown = ShownValue(rule, value, masked);
        // The readers cut the value, so value_bytes is larger than what they kept: a 300-byte
        // value keeps 254 bytes. The cut value is not checked further.
        if (k.line->value_bytes > value.size()) {
            report.Add(Severity::Error, rule.key, shown,
                       "longer than " + std::to_string(kMaxValueBytes) + " bytes; only the first " +
                           std::to_string(kMaxValueBytes) + " are read");
            continue;
        }
        // A value that ToAnsi changes is not valid UTF-8; no further check runs on it.
        if (Convert::ToAnsi(value) != value) {
            report.Add(Severity::Error, rule.key, shown, "not UTF-8 text");
            continue;
        }
        // An empty value has no value check; a missing or empty Host is reported by
        // CheckHostPresent.
        if (value.empty())
            continue;
        if (rule.kind == Kind::JournalUrl) {
            std::string why;
            if (PgJournal::UsableUrl(value, why))
                continue;
            // A password in the URL: never shown, and a warning only, as the journal still opens.
            if (why.find("password") != std::string::npos) {
                report.Add(Severity::Warning, rule.key, nullptr,
                           "holds a password, stored as plain text; put it in JournalPassword "
                           "(or ~/.pgpass) instead");
                continue;
            }
            report.Add(Severity::Error, rule.key, shown,
                       "not a PostgreSQL URL or key=value string: " +
                           std::string(Convert::TrimBlanks(why)));
            continue;
        }
        if (rule.kind == Kind::Hours) {
            std::vector<std::string> problems;
            // Each hours problem is added with the value hidden, one per line, with any leading
            // key name stripped.
            if (!PollHours::Parse(value, problems))
                for (const std::string& problem : problems)
                    report.Add(Severity::Error, rule.key, nullptr, WithoutKey(problem));
            continue;
        }
        if (const std::string why = ValueProblem(rule, value); !why.empty())
            report.Add(Severity::Error, rule.key, shown, why);
    }
}

// A missing key gives nullptr. CheckHostPresent uses this to tell "missing" from "empty".
const MInfIniFileIO::IniLine* LineOf(const std::vector<KeyLine>& used, const char* key) {
    for (const KeyLine& k : used)
        if (EqualNoCase(k.rule->key, key))
            return k.line;
    return nullptr;
}

std::string ValueOf(const std::vector<KeyLine>& used, const char* key) {
    const MInfIniFileIO::IniLine* line = LineOf(used, key);
    return line != nullptr ? line->value : std::string();
}

void CheckHostPresent(const std::vector<KeyLine>& used, Report& report) {
    if (!ValueOf(used, "Host").empty())
        return;
    report.Add(Severity::Error, "Host", nullptr,
               std::string(LineOf(used, "Host") == nullptr ? "missing" : "empty") +
                   "; the TE's URL, ending in " + kTeUrlEnd);
}

void CheckPrinter(const std::vector<KeyLine>& used, PrinterRule rule, Report& report) {
    const std::string stored = ValueOf(used, "PrinterName");
    // A value that is not UTF-8 is already an error from CheckValues, so no printer lookup is made
    // for it.
    if (Convert::ToAnsi(stored) != stored)
        return; // told as not UTF-8
    const PrinterChoice choice = ChoosePrinter(stored);
    const std::string* shown = stored.empty() ? nullptr : &stored;
    // When the print system cannot be reached, this one error is all that is said about the
    // printer.
    if (!choice.reachable) {
        report.Add(Severity::Error, "PrinterName", shown,
                   "cannot reach the print system (" + Shown(choice.server) + ")");
        return;
    }
    const std::string installed = choice.installed.empty()
                                      ? "no printer is installed"
                                      : "installed: " + Joined(choice.installed);
    // With no name given, the default printer is enough; there is an error only when there is
    // none.
    if (stored.empty()) {
        if (!choice.found)
            report.Add(Severity::Error, "PrinterName", nullptr,
                       "no printer named, and the print system has no default printer; " +
                           installed);
        return;
    }
    if (choice.stands_in ? rule == PrinterRule::DefaultStandsIn : choice.found)
        return;
    std::string text = "not an installed printer";
    if (rule == PrinterRule::DefaultStandsIn)
        text += ", and the print system has no default printer";
    text += "; " + installed;
    if (const std::string near = Nearest(stored, choice.installed); !near.empty())
        text += "; did you mean " + Shown(near) + "?";
    report.Add(Severity::Error, "PrinterName", shown, text);
}

void CheckPdfHost(const std::vector<KeyLine>& used, Report& report) {
    const std::string stored = ValueOf(used, "AcrobatExe");
    if (stored.empty()) {
        // An empty AcrobatExe is accepted when MInfRegistry::FindAcrobatForLintor names a PDF
        // host.
        if (MInfRegistry::FindAcrobatForLintor().empty())
            report.Add(Severity::Error, "AcrobatExe", nullptr,
                       "empty, and the registry file names no PDF host; the PDF host's "
                       "executable (the installed pdfhost)");
        return;
    }
    if (Convert::ToAnsi(stored) != stored)
        return;
    // Only the program part that MInfCommon::CommandProgram takes from the stored text is checked,
    // so any arguments after it do not matter.
    if (!CanRun(MInfCommon::CommandProgram(stored)))
        report.Add(Severity::Error, "AcrobatExe", &stored,
                   "cannot be run (no such program, or it is not executable)");
}

// The print routes: each route's mistakes, then its printer and options against what the print
// system says the printer supports. A route with an error is left out when the program runs.
void CheckRoutes(const std::string& file, Report& report) {
    // The problems found while reading come first, then those PrintRoutes::Check finds in the
    // routes that were read.
    PrintRoutes::Routes routes = PrintRoutes::Read(file);
    std::vector<RouteProblem> problems = std::move(routes.problems);
    const std::vector<RouteProblem> checked = PrintRoutes::Check(routes.routes);
    problems.insert(problems.end(), checked.begin(), checked.end());
    // Each problem is keyed by its route's name, or by "[Routes]" when it belongs to no one route.
    for (const RouteProblem& p : problems)
        report.Add(p.severity == RouteProblem::Error ? Severity::Error : Severity::Warning,
                   p.route.empty() ? "[" + std::string(kRoutesSection) + "]" : p.route, nullptr,
                   Convert::ToAnsi(p.text));
}

// A file that holds a password is for its owner's eyes only.
void CheckMode(const std::string& file, const std::vector<KeyLine>& used, Report& report) {
    std::string held;
    // The names of the secret keys the first [Settings] gives a non-empty value, joined with " and
    // ".
    for (const char* key : {"LoginPwd", "JournalPassword", "AlertHeader"})
        if (!ValueOf(used, key).empty())
            held += (held.empty() ? "" : " and ") + std::string(key);
    struct stat st {};
    // 044 are the group and other read bits. Mode 0644 with LoginPwd set warns "mode 0644"; 0600
    // passes. A file holding no secret, or one stat cannot reach, gets no warning.
    if (held.empty() || ::stat(file.c_str(), &st) != 0 || (st.st_mode & 044) == 0)
        return;
    char mode[8];
    // The mode shown keeps the setuid, setgid and sticky bits too, in four octal digits.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    report.Add(Severity::Warning, "", nullptr,
               "holds " + held + ", and others can read it (mode " + mode + "): chmod 600 " +
                   Shown(file));
}

void ToStandardError(const std::string& line) {
    JournalStream::ToStandardError(line);
}

} // namespace

const std::vector<KeyRule>& Keys() {
    // The table holds each key's name, kind, and for Whole keys its range, unit and fallback text.
    // The order decides which candidate Nearest keeps on a tie. A fallback may lie outside its
    // range: PollPeriod falls back to 0 with a minimum of 1.
    static const std::vector<KeyRule> keys = {
        {"Host", Kind::TeUrl},
        {"LoginId", Kind::Text},
        {"LoginPwd", Kind::Secret},
        {"LoginUserId", Kind::Text},
        {"Proxy", Kind::Url},
        {"TimeOut", Kind::Whole, 1, 32767, "seconds", "30"},
        {"AutoStart", Kind::Boolean, 0, 0, "", "False"},
        // Missing: a poll at every tick of the one-second timer (test runs rely on it).
        {"PollPeriod", Kind::Whole, 1, 32767, "minutes", "0"},
        {"SignalInterval", Kind::Whole, 1, 32767, "minutes", "60"},
        {"Debug", Kind::Boolean, 0, 0, "", "False"},
        {"DaysToKeepFiles", Kind::Whole, 1, 32767, "days", "30"},
        {"CleanUpTime", Kind::Time, 0, 0, "", "00:00"},
        {"AcrobatExe", Kind::Program},
        {"AcrobatCloseWhenFinished", Kind::Boolean, 0, 0, "", "False"},
        {"PrinterName", Kind::Printer},
        {"PrintCopies", Kind::Whole, 1, 999, "copies", "1"},
        {"PrintAttempts", Kind::Whole, 1, 99, "attempts", "3"},
        {"PrinterWaitLimit", Kind::Whole, 0, 86400, "seconds", "600"},
        {"TransferTimeLimit", Kind::Whole, 0, 86400, "seconds", "300"},
        {"MaxAnswerMB", Kind::Whole, 0, 4096, "megabytes", "256"},
        {"JournalUrl", Kind::JournalUrl},
        {"JournalPassword", Kind::Secret},
        {"StationName", Kind::Text},
        // At least PgJournal::kMinimumLease: a busy machine must renew a claim in time.
        {"ClaimLease", Kind::Whole, 30, 86400, "seconds", "300"},
        {"MetricsFile", Kind::Text},
        {"AutoCompany", Kind::Text},
        {"AutoBusDomain", Kind::Text},
        {"AutoQueuedBy", Kind::Text},
        {"ManualCompany", Kind::Text},
        {"ManualBusDomain", Kind::Text},
        {"ManualQueuedOn", Kind::Text},
        {"ManualQueuedBy", Kind::Text},
        {"ManualSupRef", Kind::Text},
        {"ManualInterRef", Kind::Text},
        {"ManualClientId", Kind::Text},
        {"ManualDocType", Kind::Text},
        {"ManualDocStatus", Kind::Status},
        {"PollHours", Kind::Hours},
        {"AlertUrl", Kind::AlertUrl},
        {"AlertHeader", Kind::Header},
    };
    return keys;
}

const KeyRule* Find(std::string_view key) {
    for (const KeyRule& rule : Keys())
        if (EqualNoCase(rule.key, key))
            return &rule;
    return nullptr;
}

namespace {
const KeyRule& RuleOf(const char* key) {
    const KeyRule* rule = Find(key);
    // Asking for a key absent from the table is a logic_error, not a setting's problem.
    if (rule == nullptr)
        throw std::logic_error(std::string("no rule for the setting ") + key);
    return *rule;
}
} // namespace

// The exact words are tried before the substring rule, so "on" and "1" are true and "off" and "0"
// false, in any letter case.
std::optional<bool> ParseBoolean(std::string_view text) {
    const std::string word = Lower(text);
    for (const char* yes : {"true", "yes", "on", "1"})
        if (word == yes)
            return true;
    for (const char* no : {"false", "no", "off", "0"})
        if (word == no)
            return false;
    // Files of earlier versions: any text that holds "true" is true, else one with "false".
    if (word.find("true") != std::string::npos)
        return true;
    if (word.find("false") != std::string::npos)
        return false;
    return std::nullopt;
}

int32_t WholeValue(const KeyRule& rule, const std::string& text) {
    // Every Whole rule's fallback must be a number text, since stol throws otherwise.
    const int32_t fallback = static_cast<int32_t>(std::stol(rule.fallback));
    // A missing or empty value gives the fallback even when it lies outside the range, so an
    // absent PollPeriod reads 0. An unparsable value gives the larger of fallback and minimum
    // (PollPeriod "x" gives 1). A parsed value is clamped: TimeOut=99999 gives 32767, and
    // TimeOut=-5 gives 1.
    if (text.empty())
        return fallback;
    const auto number = ParseWhole(text);
    if (!number)
        return std::max(fallback, rule.min);
    return static_cast<int32_t>(std::clamp<int64_t>(*number, rule.min, rule.max));
}

bool BooleanValue(const KeyRule& rule, const std::string& text) {
    if (const auto value = ParseBoolean(text))
        return *value;
    // This relies on each Boolean rule's fallback being a word ParseBoolean accepts.
    return *ParseBoolean(rule.fallback);
}

int32_t ReadWhole(const std::string& ini_file, const char* key) {
    // The key must be in the table, or RuleOf throws before the file is read.
    return WholeValue(RuleOf(key), MInfIniFileIO::ReadIniFile(ini_file, kSection, key));
}

bool ReadBoolean(const std::string& ini_file, const char* key) {
    return BooleanValue(RuleOf(key), MInfIniFileIO::ReadIniFile(ini_file, kSection, key));
}

std::string Nearest(std::string_view name, const std::vector<std::string>& candidates) {
    // A name longer than kLongestName gets no suggestion and is never measured.
    if (name.size() > kLongestName)
        return "";
    std::string best;
    size_t best_distance = 0;
    for (const std::string& candidate : candidates) {
        const size_t d = Distance(name, candidate);
        // Only a strictly nearer candidate replaces the best, so the first of equally near
        // candidates stays.
        if (best.empty() || d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    // Near: a slip of a few letters, never most of the name.
    const size_t longest = std::max(name.size(), best.size());
    // "Hots" against "Host" is distance 1 in a name of 4 letters, so "Host" is suggested. A name 3
    // edits from a 4-letter candidate fails, because 6 is more than 4.
    if (best.empty() || best_distance > 3 || best_distance * 2 > longest)
        return "";
    return best;
}

PrinterChoice ChoosePrinter(const std::string& stored) {
    PrinterChoice choice;
    choice.name = stored;
    choice.server = Printers::Server();
    const std::vector<Printers::Printer> printers = Printers::List();
    // An empty list counts as unreachable only when Printers::Reachable also says so; a reachable
    // system with no printers goes on to the default printer.
    if (printers.empty() && !Printers::Reachable()) {
        choice.reachable = false;
        return choice;
    }
    for (const Printers::Printer& p : printers)
        choice.installed.push_back(p.device);
    if (!stored.empty()) {
        // The match is exact, with letter case counted, unlike the setting keys.
        for (const Printers::Printer& p : printers)
            if (p.device == stored) {
                choice.driver = p.driver;
                choice.port = p.port;
                choice.found = true;
                return choice;
            }
    }
    std::string device, driver, port;
    // When nothing is named or the name is not installed, the default printer is used. stands_in
    // marks the case where a name was given but another printer is used.
    Printers::GetDefaultPrinter(device, driver, port);
    if (device.empty())
        return choice;
    choice.name = device;
    choice.driver = driver;
    choice.port = port;
    choice.found = true;
    choice.stands_in = !stored.empty();
    return choice;
}

// The notice is empty unless another printer stands in for the named one.
std::string StandInNotice(const std::string& stored, const PrinterChoice& choice) {
    if (!choice.stands_in)
        return "";
    return "Printer '" + Shown(stored) + "' is not installed; printing on the default printer '" +
           Shown(choice.name) + "'";
}

std::vector<Problem> Check(const std::string& ini_file, PrinterRule rule) {
    Report report(ini_file);
    std::vector<MInfIniFileIO::IniLine> lines;
    // An unreadable file gives this one error, and no other check runs.
    if (!MInfIniFileIO::ReadIniLines(ini_file, lines)) {
        report.Add(Severity::Error, "", nullptr,
                   "cannot be read (missing, or not a regular file the program may read)");
        return report.Take();
    }
    std::vector<KeyLine> used;
    // CheckLines must run first: it fills `used`, which the value, Host, printer, PDF host and
    // mode checks read.
    CheckLines(lines, report, used);
    CheckValues(used, report);
    CheckHostPresent(used, report);
    CheckPrinter(used, rule, report);
    CheckPdfHost(used, report);
    CheckRoutes(ini_file, report);
    CheckMode(ini_file, used, report);
    // Errors first: they decide; the warnings follow in the file's order.
    std::vector<Problem> problems = report.Take();
    // stable_partition keeps the file's order within the errors and within the warnings.
    std::stable_partition(problems.begin(), problems.end(),
                          [](const Problem& p) { return p.severity == Severity::Error; });
    return problems;
}

bool HasErrors(const std::vector<Problem>& problems) {
    return std::any_of(problems.begin(), problems.end(),
                       [](const Problem& p) { return p.severity == Severity::Error; });
}

std::string Lines(const std::vector<Problem>& problems) {
    std::string text;
    for (const Problem& p : problems)
        text += (text.empty() ? "" : "\n") + p.line;
    return text;
}

int Command(const std::string& root, bool root_given) {
    // With no root given, the program's folder is used; whether the folder exists is checked only
    // for a root the user gave.
    std::string folder = root.empty() ? MainMod::ProgramFolder() : root;
    if (root_given && !MInfCommon::FolderExists(folder)) {
        ToStandardError("lintor: the root folder '" + Shown(folder) + "' does not exist");
        return 2;
    }
    // Any trailing separator is dropped before "/Lintor.ini" is appended.
    MInfCommon::RemoveBackslash(folder);
    std::vector<Problem> problems;
    // A folder name that is not UTF-8 gives this one error, and the file is not read.
    if (Convert::ToAnsi(folder) != folder) {
        Report report(folder);
        report.Add(Severity::Error, "", nullptr,
                   "the root folder's name is not UTF-8: the handlers could not be given it");
        problems = report.Take();
    } else {
        problems = Check(folder + "/" + kIniName, PrinterRule::MustBeInstalled);
    }
    int errors = 0;
    for (const Problem& p : problems) {
        ToStandardError(p.line);
        errors += p.severity == Severity::Error ? 1 : 0;
    }
    const int warnings = static_cast<int>(problems.size()) - errors;
    // The problems go to standard error and the count line to standard output. Warnings alone
    // still give 0; any error gives 2.
    std::printf("%s/%s: %d error%s, %d warning%s\n", Shown(folder).c_str(), kIniName, errors,
                errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
    std::fflush(stdout);
    return errors > 0 ? 2 : 0;
}

bool ServiceStart() {
    const MainMod::ProgramSettings& s = MainMod::Settings();
    std::vector<Problem> problems = Check(s.IniFileName, PrinterRule::MustBeInstalled);
    // The printer was looked up before the check: one gone in between was stood in for.
    if (!HasErrors(problems) && !s.PrinterNote.empty()) {
        Report report(s.IniFileName);
        report.Add(Severity::Error, "", nullptr, s.PrinterNote);
        problems = report.Take();
    }
    // Without errors, the warnings go only to standard error, not to the log file.
    if (!HasErrors(problems)) {
        for (const Problem& p : problems)
            ToStandardError("Warning: " + p.line);
        return true;
    }
    // The day's log file takes the lines (and the service's echo puts them on standard error).
    const bool logged = MainMod::StartLogFile();
    for (const Problem& p : problems) {
        const std::string line = (p.severity == Severity::Error ? "Error: " : "Warning: ") + p.line;
        if (logged)
            LogMod::LogIt(line + "\r\n");
        else
            ToStandardError(line);
    }
    // This closing line follows every problem line, to the log file when one opened, otherwise to
    // standard error.
    const std::string end = "Not started: " + std::string(kIniName) + " has errors.";
    if (logged)
        LogMod::LogIt(end + "\r\n");
    else
        ToStandardError(end);
    return false;
}

} // namespace SettingsCheck
