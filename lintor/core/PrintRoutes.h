// Print routes: the printer, copies and print options each document gets, from the [Routes]
// section of Lintor.ini. Route1, Route2, ... are taken in the order of their numbers (Route10
// after Route9) and the first that matches a document wins; a document no route matches prints
// on the settings' PrinterName in PrintCopies copies, as without routes.
//
//   [Routes]
//   Route1=DocumentType=POL|SCH; Printer=Office_Duplex; sides=two-sided-long-edge; Copies=2
//
// A route is `;`-separated Key=Value items: match items on the document's fields (DocumentType,
// BusDomain, QueuedBy, ProductId, ClientId; several values separated by `|`; letter case does
// not count), Printer=QUEUE (required), Copies=N (1 to 999, default PrintCopies), and any other
// name=value is a CUPS print option as `lp -o` takes it. A route without match items matches
// every document.
#pragma once

#include "lintor/core/DocumentList.h"
#include "lintor/core/PrintTarget.h"
#include "platform/PrintOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One thing wrong with a route, for the log and the Options dialog.
struct RouteProblem {
    // An error leaves the route out (Read) or keeps the routes from being written (Write); a
    // warning is shown and the route is used.
    enum Severity { Error, Warning };
    Severity severity = Error;
    // "Route2"; empty for the section as a whole.
    std::string route;
    // What is wrong: "sides=two-sided-long-edge: the printer Office_Laser does not support it
    // (supported: one-sided)".
    std::string text;

    // "Lintor.ini: Route2: sides=...: ..."
    std::string Message() const;
    bool operator==(const RouteProblem&) const = default;
};

// A match item: one of the document's fields and the values that match it.
struct RouteMatch {
    // The item's key as Lintor.ini spells it ("DocumentType", "QueuedBy").
    std::string key;
    DocumentEntry::Column column = DocumentEntry::DocumentType;
    std::vector<std::string> values;
    bool operator==(const RouteMatch&) const = default;
};

struct PrintRoute {
    std::string name; // "Route2"
    std::vector<RouteMatch> match;
    std::string printer;
    int32_t copies = 0; // 0: the settings' PrintCopies
    PrintOptions::List options;

    // Every match item holds one of its values (a route without items matches every document).
    bool Matches(const DocumentEntry& document) const;
    bool operator==(const PrintRoute&) const = default;
};

namespace PrintRoutes {

// The match item keys and the document field each is compared with: DocumentType ->
// DocumentType, BusDomain -> BusinessDomain, QueuedBy -> UserId (as the search criterion Queued
// By), ProductId -> ProductId, ClientId -> ClientId. Company has no field: a TE document names
// its supplier and intermediary by id only, and the search sends no company either.
struct MatchKey {
    const char* key;
    std::optional<DocumentEntry::Column> column;
};
extern const std::vector<MatchKey> kMatchKeys;

// The largest number of copies a route may give (as the Options dialog's three digits).
inline constexpr int32_t kMaxCopies = 999;

// Reads one route's value; nullopt, with each thing wrong added to `problems`, when it cannot be
// used: an item that is not Key=Value, an item given twice, a match item without a value or on
// Company, a missing or empty Printer, a Copies that is not a number from 1 to 999, a print
// option that fails its check (PrintOptions::Problem).
std::optional<PrintRoute> Parse(const std::string& name, const std::string& value,
                                std::vector<RouteProblem>& problems);

// The route's value as Parse reads it back: match items, Printer, Copies (when given), options.
std::string Text(const PrintRoute& route);

struct Routes {
    std::vector<PrintRoute> routes; // in the order they are tried
    std::vector<RouteProblem> problems;
};

// The routes of the file's [Routes] section, in the order of their numbers. A route with an
// error is left out, so that no document is printed as the route would not have printed it; a
// key of the section that is not RouteN is a warning; a value as long as a settings value can be
// (254 bytes) may have been cut, an error.
Routes Read(const std::string& ini_file);

// A route's key and value as the file holds them.
struct RouteText {
    std::string name;  // the key: "Route2"
    std::string value; // as read, blanks around it dropped
    // The value is as long as a settings value can be read (254 bytes): its end may be lost.
    bool cut = false;
};

// The section's route keys and values in the order of their numbers, those with mistakes too
// (for the Options dialog, which shows them to be mended). A key of the section that is not
// RouteN is a warning in `problems`.
std::vector<RouteText> ReadTexts(const std::string& ini_file, std::vector<RouteProblem>& problems);

// The target of the first route that matches: its printer, its copies (the settings'
// PrintCopies when it gives none), its options and its name; when none matches, the settings'
// PrinterName and PrintCopies with no options and no route name.
PrintTarget Match(const std::vector<PrintRoute>& routes, const DocumentEntry& document);

// Asks the print system about each route: its printer must be known, and each option is held
// against what the printer says it supports (Printers::CheckOptions): an unsupported value is an
// error, an option the printer does not describe a warning. The print system that cannot be
// asked is an error of each route.
std::vector<RouteProblem> Check(const std::vector<PrintRoute>& routes);

// Why Write would not write the routes, as Write says it; empty when it would.
std::vector<RouteProblem> WriteProblems(const std::vector<PrintRoute>& routes);

// Writes the routes as Route1..RouteN, in their order (their names are not used), and removes
// every other RouteN key of the section; nothing is written, and the problems are returned, when
// a route would not read back as it is (a value holding ';' or '|', a missing printer, a text
// longer than 254 bytes). Raises RuntimeError 40000 when the file cannot be written.
std::vector<RouteProblem> Write(const std::string& ini_file, const std::vector<PrintRoute>& routes);

} // namespace PrintRoutes
