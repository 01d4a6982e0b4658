// Print routes: reading, matching, checking against the print system and writing them back.
#include "lintor/core/PrintRoutes.h"

#include "common/MInfCommon.h"
#include "common/MInfIniFileIO.h"
#include "lintor/core/Settings.h"
#include "platform/Printers.h"

#include <QString>
#include <algorithm>
#include <strings.h>

namespace {

// Letter case does not count, in any script ("ÉTAT" matches "état").
bool SameText(const std::string& a, const std::string& b) {
    // Both texts are decoded from UTF-8 into QString before comparing, so non-ASCII letters fold
    // too. The whole field must equal the value; a substring is not enough.
    return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())),
                        Qt::CaseInsensitive) == 0;
}

} // namespace

bool PrintRoute::Matches(const DocumentEntry& document) const {
    // Every match item must hold (AND across items), and within one item any value may match (OR).
    // With DocumentType=POL|SCH; ClientId=7, an SCH document of client 7 matches, while a POL
    // document of client 8 does not. An empty match list skips the loop and matches.
    for (const RouteMatch& item : match) {
        const std::string& field = document.Text(item.column);
        if (std::none_of(item.values.begin(), item.values.end(),
                         [&](const std::string& v) { return SameText(v, field); }))
            return false;
    }
    return true;
}

std::string RouteProblem::Message() const {
    // An empty route stands for the section as a whole, giving "Lintor.ini: [Routes]: ...".
    return "Lintor.ini: " + (route.empty() ? std::string("[Routes]") : route) + ": " + text;
}

namespace PrintRoutes {

// Company has no column, so Parse rejects it. Every other column appears once, which lets Texts
// map a column back to a single key spelling.
const std::vector<MatchKey> kMatchKeys = {
    {"DocumentType", DocumentEntry::DocumentType}, {"Company", std::nullopt},
    {"BusDomain", DocumentEntry::BusinessDomain},  {"QueuedBy", DocumentEntry::UserId},
    {"ProductId", DocumentEntry::ProductId},       {"ClientId", DocumentEntry::ClientId},
};

namespace {

const char* const kSection = "Routes";
// A settings value is read up to this many bytes: one this long may have been cut.
constexpr size_t kMaxValueBytes = 254;

std::string Trimmed(const std::string& text) {
    // Only blanks and tabs are trimmed. An all-blank text gives an empty string.
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool SameName(const std::string& a, const char* b) {
    // strcasecmp folds ASCII letters only, unlike SameText. It is used for key names, not for
    // values.
    return ::strcasecmp(a.c_str(), b) == 0;
}

// Every separator yields a part, so empty parts are kept: "a;;b" gives "a", "", "b", and "" gives
// one empty part. At npos, substr takes the rest of the text, and the loop returns.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

// The route number of a key "RouteN" (letter case does not count); nullopt for any other key.
std::optional<long> RouteNumber(const std::string& key) {
    // A length of 6 to 14 allows 1 to 9 digits, so stol cannot overflow. "Route" alone is
    // rejected. "route007" gives 7 and "Route0" gives 0.
    if (key.size() < 6 || key.size() > 14 || ::strncasecmp(key.c_str(), "Route", 5) != 0)
        return std::nullopt;
    const std::string digits = key.substr(5);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stol(digits);
}

RouteProblem Error(const std::string& route, const std::string& text) {
    return {RouteProblem::Error, route, MInfCommon::EscapeControls(text)};
}

// A value Parse reads back as it is: no item separator, no blanks it would trim, and no value
// separator in a value to match.
bool WritableValue(const std::string& value, bool match) {
    // For example, "Office Duplex" passes because its blank is inside, while " Office" or "A;B"
    // fail. '|' is refused only in match values, since only those are split on it.
    return value.find(';') == std::string::npos &&
           (!match || value.find('|') == std::string::npos) && Trimmed(value) == value;
}

bool Writable(const PrintRoute& route) {
    if (!WritableValue(route.printer, false))
        return false;
    for (const RouteMatch& match : route.match)
        for (const std::string& value : match.values)
            if (!WritableValue(value, true))
                return false;
    for (const PrintOptions::Option& option : route.options)
        if (!WritableValue(option.name, false) || !WritableValue(option.value, false))
            return false;
    return true;
}

} // namespace

std::optional<PrintRoute> Parse(const std::string& name, const std::string& value,
                                std::vector<RouteProblem>& problems) {
    // Problems are counted from `before`, so problems already in the vector from earlier routes do
    // not make this route fail.
    const size_t before = problems.size();
    PrintRoute route;
    route.name = name;
    bool have_printer = false, have_copies = false;
    const auto twice = [&](const std::string& key) {
        problems.push_back(Error(name, key + " is given twice"));
    };
    // Parsing continues after each error, so every fault of a route is reported at once. Empty
    // items, such as one left by a trailing ';', are skipped.
    for (const std::string& raw : Split(value, ';')) {
        const std::string item = Trimmed(raw);
        if (item.empty())
            continue;
        const size_t eq = item.find('=');
        // The first '=' splits key from value, so "a=b=c" has key "a" and value "b=c". An item
        // like "=x", with an empty key, is refused.
        if (eq == std::string::npos || Trimmed(item.substr(0, eq)).empty()) {
            problems.push_back(Error(
                name, "'" + item + "' is not an item (items are Key=Value, separated by ';')"));
            continue;
        }
        const std::string key = Trimmed(item.substr(0, eq));
        const std::string text = Trimmed(item.substr(eq + 1));
        const std::string shown = key + "=" + text;
        // Printer and Copies are tested before the match keys. Any other key that is not a match
        // key becomes a print option.
        if (SameName(key, "Printer")) {
            // A repeated Printer is reported and the later value is kept. The route is dropped
            // anyway because a problem was added.
            if (have_printer)
                twice("Printer");
            have_printer = true;
            route.printer = text;
            if (text.empty())
                problems.push_back(Error(name, "Printer=: a printer's name is needed"));
            continue;
        }
        if (SameName(key, "Copies")) {
            if (have_copies)
                twice("Copies");
            have_copies = true;
            // At most three digits keeps stoi in range and refuses signs, blanks and "2.0". "0" or
            // "000" give 0, which is refused. "12" gives 12.
            const bool digits = !text.empty() && text.size() <= 3 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            const int32_t copies = digits ? std::stoi(text) : 0;
            if (copies < 1 || copies > kMaxCopies)
                problems.push_back(
                    Error(name, shown + ": the number of copies is a whole number from 1 to " +
                                    std::to_string(kMaxCopies)));
            else
                route.copies = copies;
            continue;
        }
        const auto match_key =
            std::find_if(kMatchKeys.begin(), kMatchKeys.end(),
                         [&](const MatchKey& m) { return SameName(key, m.key); });
        if (match_key != kMatchKeys.end()) {
            // Company is reported and skipped, so it never reaches route.match.
            if (!match_key->column) {
                problems.push_back(Error(name, shown + ": the TE's documents carry no " +
                                                   match_key->key + ", so it can never match"));
                continue;
            }
            // Duplicates are found by column, so "documenttype" and "DocumentType" collide as
            // well.
            if (std::any_of(route.match.begin(), route.match.end(),
                            [&](const RouteMatch& m) { return m.column == *match_key->column; })) {
                twice(match_key->key);
                continue;
            }
            RouteMatch match{match_key->key, *match_key->column, {}};
            // "POL| SCH" gives POL and SCH. "POL|" gives an empty last value, which is reported
            // below.
            for (const std::string& part : Split(text, '|'))
                match.values.push_back(Trimmed(part));
            if (std::any_of(match.values.begin(), match.values.end(),
                            [](const std::string& v) { return v.empty(); }))
                problems.push_back(Error(name, shown + ": each value to match is needed"));
            // The item is kept even after an empty-value error; the problem count at the end drops
            // the route.
            route.match.push_back(match);
            continue;
        }
        const PrintOptions::Option option{key, text};
        // Option validity is checked before duplicates, so an invalid repeated option reports only
        // its own problem.
        if (const std::string why = PrintOptions::Problem(option); !why.empty()) {
            problems.push_back(Error(name, shown + ": " + why));
            continue;
        }
        if (std::any_of(
                route.options.begin(), route.options.end(),
                [&](const PrintOptions::Option& o) { return SameName(o.name, key.c_str()); })) {
            twice(key);
            continue;
        }
        // Options are stored in normalised form. Texts normalises as well, so its read-back
        // comparison sees the same form.
        route.options.push_back(PrintOptions::Normalised(option));
    }
    if (!have_printer)
        problems.push_back(Error(name, "Printer=QUEUE is required"));
    // Parse only ever adds errors, so any problem from this call discards the whole route.
    if (problems.size() != before)
        return std::nullopt;
    return route;
}

// The output is, for example, "DocumentType=POL|SCH; Printer=Office_Duplex; Copies=2". Printer= is
// always written, even when empty, so Parse then reports it. Copies is left out when 0, so it
// reads back as 0.
std::string Text(const PrintRoute& route) {
    std::string text;
    const auto add = [&](const std::string& item) { text += (text.empty() ? "" : "; ") + item; };
    for (const RouteMatch& match : route.match) {
        std::string values;
        for (const std::string& value : match.values)
            values += (values.empty() ? "" : "|") + value;
        add(match.key + "=" + values);
    }
    add("Printer=" + route.printer);
    if (route.copies > 0)
        add("Copies=" + std::to_string(route.copies));
    for (const PrintOptions::Option& option : route.options)
        add(option.name + "=" + option.value);
    return text;
}

std::vector<RouteText> ReadTexts(const std::string& ini_file, std::vector<RouteProblem>& problems) {
    struct Numbered {
        long number;
        std::string key;
    };
    std::vector<Numbered> keys;
    for (const std::string& key : MInfIniFileIO::ReadIniKeys(ini_file, kSection)) {
        // Lines begun with ';' or '#' are the file's comments.
        if (key.empty() || key[0] == ';' || key[0] == '#')
            continue;
        // A key that is not RouteN is only a warning, with an empty route name, and its value is
        // not read.
        if (const std::optional<long> number = RouteNumber(key))
            keys.push_back({*number, key});
        else
            problems.push_back({RouteProblem::Warning, "",
                                MInfCommon::EscapeControls(key) +
                                    " is not a route (Route1, Route2, ...): it is not used"});
    }
    // By number; keys of one number ("Route01", "Route1") in the file's order.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Numbered& a, const Numbered& b) { return a.number < b.number; });
    std::vector<RouteText> texts;
    for (const Numbered& key : keys) {
        // A value of exactly kMaxValueBytes is flagged as cut even if it was complete, since the
        // read cannot tell the two apart.
        std::string value = MInfIniFileIO::ReadIniFile(ini_file, kSection, key.key);
        const bool cut = value.size() >= kMaxValueBytes;
        texts.push_back({key.key, std::move(value), cut});
    }
    return texts;
}

// Warnings from ReadTexts and the errors of each route collect in out.problems, and only routes
// that parse are kept.
Routes Read(const std::string& ini_file) {
    Routes out;
    for (const RouteText& text : ReadTexts(ini_file, out.problems)) {
        if (text.cut) {
            // The stated limit is 253 characters, because a 254-byte value already counts as
            // possibly cut. A cut route is never parsed.
            out.problems.push_back(Error(text.name, "a route is at most " +
                                                        std::to_string(kMaxValueBytes - 1) +
                                                        " characters long; the rest is cut off"));
            continue;
        }
        if (std::optional<PrintRoute> route = Parse(text.name, text.value, out.problems))
            out.routes.push_back(std::move(*route));
    }
    return out;
}

PrintTarget Match(const std::vector<PrintRoute>& routes, const DocumentEntry& document) {
    // Settings are read on each call, so a changed PrinterName or PrintCopies takes effect without
    // reading the routes again.
    const auto& s = MainMod::Settings();
    for (const PrintRoute& route : routes) {
        // The first match in vector order wins; Read gives routes sorted by number. A route's
        // copies of 0 means PrintCopies.
        if (route.Matches(document))
            return {route.printer, route.copies > 0 ? route.copies : s.PrintCopies, route.options,
                    route.name};
    }
    // The empty route name marks a document that no route matched.
    return {s.PrinterName, s.PrintCopies, {}, std::string()};
}

std::vector<RouteProblem> Check(const std::vector<PrintRoute>& routes) {
    std::vector<RouteProblem> problems;
    for (const PrintRoute& route : routes) {
        // CheckOptions answers for the route's options as a whole: either a refusal, or one
        // verdict per option by index.
        const Printers::OptionsSupport support =
            Printers::CheckOptions(route.printer, route.options);
        // A refusal stands in for the option checks, so that route's options are not judged.
        if (!support.refusal.empty()) {
            problems.push_back(
                Error(route.name, "Printer=" + route.printer + ": " + support.refusal));
            continue;
        }
        // Verdicts are paired with options by index. Extras on either side are ignored through the
        // bound on both sizes.
        for (size_t i = 0; i < route.options.size() && i < support.verdicts.size(); ++i) {
            const Printers::OptionVerdict& verdict = support.verdicts[i];
            const std::string shown = PrintOptions::Shown(route.options[i]);
            // NotSupported is an error and Undescribed is a warning. Any other verdict kind adds
            // nothing.
            if (verdict.kind == Printers::OptionVerdict::NotSupported)
                problems.push_back(Error(
                    route.name,
                    shown + ": the printer " + route.printer + " does not support it" +
                        (verdict.supported.empty() ? std::string()
                                                   : " (supported: " + verdict.supported + ")")));
            else if (verdict.kind == Printers::OptionVerdict::Undescribed)
                problems.push_back({RouteProblem::Warning, route.name,
                                    MInfCommon::EscapeControls(
                                        shown +
                                        ": the print system does not say whether the "
                                        "printer " +
                                        route.printer + " supports it; it is sent as it is")});
        }
    }
    return problems;
}

namespace {

// The routes' values as Write writes them, in `texts`; the problems that keep them from it.
std::vector<RouteProblem> Texts(const std::vector<PrintRoute>& routes,
                                std::vector<std::string>& texts) {
    std::vector<RouteProblem> problems;
    for (size_t i = 0; i < routes.size(); ++i) {
        // Names come from position, so the routes become Route1..RouteN whatever names they had.
        const std::string name = "Route" + std::to_string(i + 1);
        // As Parse gives it back: the keys' own spelling, media in its PWG form.
        PrintRoute route = routes[i];
        route.name = name;
        // Each match key is respelled from its column, so "documenttype" becomes "DocumentType",
        // as Parse would store it.
        for (RouteMatch& match : route.match)
            for (const MatchKey& key : kMatchKeys)
                if (key.column == match.column)
                    match.key = key.key;
        for (PrintOptions::Option& option : route.options)
            option = PrintOptions::Normalised(option);
        const std::string text = Text(route);
        // The Writable check comes before the parse, which gives a clearer message than the error
        // Parse would produce for the same text.
        if (!Writable(route)) {
            problems.push_back(Error(name, "'" + text +
                                               "' would not read back as the route (a "
                                               "value holds ';', '|' or blanks at its "
                                               "ends)"));
            continue;
        }
        if (const auto bad = std::find_if(
                route.options.begin(), route.options.end(),
                [](const PrintOptions::Option& o) { return !PrintOptions::Problem(o).empty(); });
            bad != route.options.end()) {
            problems.push_back(
                Error(name, PrintOptions::Shown(*bad) + ": " + PrintOptions::Problem(*bad)));
            continue;
        }
        // This is the same limit at which Read would treat a value as possibly cut.
        if (text.size() >= kMaxValueBytes) {
            problems.push_back(Error(name, "a route is at most " +
                                               std::to_string(kMaxValueBytes - 1) +
                                               " characters long"));
            continue;
        }
        std::vector<RouteProblem> own;
        // Parse gets its own problem list, so earlier routes' problems do not fail this one, and
        // this route's errors are copied out as they are.
        const std::optional<PrintRoute> back = Parse(name, text, own);
        if (!back) {
            problems.insert(problems.end(), own.begin(), own.end());
            continue;
        }
        // The whole route is compared, including its name, key spellings, copies and normalised
        // options. A text that parses into a different route is refused.
        if (*back != route) {
            problems.push_back(Error(name, "'" + text +
                                               "' would not read back as the route (a value "
                                               "holds ';', '|' or blanks at its ends)"));
            continue;
        }
        // Write uses `texts` only when there are no problems, so texts[i] then belongs to route i
        // and is written as Route(i+1).
        texts.push_back(text);
    }
    return problems;
}

} // namespace

std::vector<RouteProblem> WriteProblems(const std::vector<PrintRoute>& routes) {
    std::vector<std::string> texts;
    // This is a dry run of Write's checks; the texts are discarded.
    return Texts(routes, texts);
}

std::vector<RouteProblem> Write(const std::string& ini_file,
                                const std::vector<PrintRoute>& routes) {
    std::vector<std::string> texts;
    const std::vector<RouteProblem> problems = Texts(routes, texts);
    // A single problem in any route means nothing at all is written.
    if (!problems.empty())
        return problems;
    // All routes in one replacement of the file: a failed write leaves the old ones whole.
    std::vector<std::pair<std::string, std::string>> values;
    for (size_t i = 0; i < texts.size(); ++i)
        values.emplace_back("Route" + std::to_string(i + 1), texts[i]);
    // With no routes nothing is written, and the loop below deletes every RouteN key, which clears
    // the routes.
    if (!values.empty())
        MInfIniFileIO::WriteIniValues(ini_file, kSection, values);
    // Every other route key goes: the routes are the ones just written.
    for (const std::string& key : MInfIniFileIO::ReadIniKeys(ini_file, kSection)) {
        const std::optional<long> number = RouteNumber(key);
        if (!number)
            continue;
        // Only the number's own spelling, "Route" plus the number without leading zeros, counts as
        // written; the letter case of "Route" does not matter.
        const bool written = *number >= 1 && static_cast<size_t>(*number) <= texts.size() &&
                             SameName(key, ("Route" + std::to_string(*number)).c_str());
        if (!written)
            MInfIniFileIO::DeleteIniKey(ini_file, kSection, key);
    }
    // `problems` is empty on this path.
    return problems;
}

} // namespace PrintRoutes
