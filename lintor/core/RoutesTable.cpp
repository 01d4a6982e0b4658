// The Options dialog's table of print routes: its rows, their checks and their saving.
#include "lintor/core/RoutesTable.h"

#include <strings.h>
#include <utility>

namespace {

// The separator goes only between parts: {"a","b"} with "|" gives "a|b", and no parts give empty
// text.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

// The route's problems that count: its errors.
std::vector<RouteProblem> Errors(const std::vector<RouteProblem>& problems) {
    std::vector<RouteProblem> errors;
    for (const RouteProblem& p : problems)
        if (p.severity == RouteProblem::Error)
            errors.push_back(p);
    return errors;
}

// A value as long as the file's readers take (254 bytes) may have lost its end.
constexpr size_t kMaxValueBytes = 254;

} // namespace

// Names follow the table's order, so row 0 is Route1, and moving a row changes its name.
std::string RoutesTable::NameOf(size_t row) {
    return "Route" + std::to_string(row + 1);
}

void RoutesTable::Load(const std::string& ini_file) {
    std::vector<RouteProblem> ignored; // keys that are no route: the check tells of them
    // Each row keeps its text, whether it was cut, and the key it was read under. Loading leaves
    // the table unchanged.
    rows_.clear();
    for (PrintRoutes::RouteText& text : PrintRoutes::ReadTexts(ini_file, ignored))
        rows_.push_back({std::move(text.value), text.cut, text.name});
    changed_ = false;
}

RoutesTable::Cells RoutesTable::CellsOf(size_t row) const {
    const Row& r = rows_.at(row);
    Cells cells;
    cells.order = std::to_string(row + 1);
    // A cut row shows only its problem, which gives kMaxValueBytes less one, 253 characters, as
    // the limit.
    if (r.cut) {
        cells.problem = "a route is at most " + std::to_string(kMaxValueBytes - 1) +
                        " characters long; the rest was cut off";
        return cells;
    }
    std::vector<RouteProblem> problems;
    const std::optional<PrintRoute> route = PrintRoutes::Parse(NameOf(row), r.text, problems);
    // A route that cannot be parsed shows the first problem Parse gave, or nothing if it gave
    // none.
    if (!route) {
        cells.problem = problems.empty() ? std::string() : problems.front().text;
        return cells;
    }
    std::vector<std::string> match;
    for (const RouteMatch& m : route->match)
        match.push_back(m.key + "=" + Joined(m.values, "|"));
    cells.match = Joined(match, "; ");
    cells.printer = route->printer;
    // Copies of 0 leave the cell blank.
    cells.copies = route->copies > 0 ? std::to_string(route->copies) : std::string();
    cells.options = PrintOptions::Format(route->options);
    return cells;
}

std::optional<size_t> RoutesTable::RowOf(const std::string& key) const {
    // Keys compare without regard to case. Rows added in the dialog have an empty key and never
    // match.
    for (size_t row = 0; row < rows_.size(); ++row)
        if (!rows_[row].key.empty() && ::strcasecmp(rows_[row].key.c_str(), key.c_str()) == 0)
            return row;
    return std::nullopt;
}

size_t RoutesTable::Add(const std::string& text) {
    rows_.push_back({text, false, std::string()});
    changed_ = true;
    return rows_.size() - 1;
}

void RoutesTable::Remove(size_t row) {
    // The row must exist. The rows after it shift up and so take new Route names.
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
    changed_ = true;
}

bool RoutesTable::MoveUp(size_t row) {
    // Row 0 cannot move up, and a row out of range fails as well.
    if (row == 0 || row >= rows_.size())
        return false;
    std::swap(rows_[row - 1], rows_[row]);
    changed_ = true;
    return true;
}

bool RoutesTable::MoveDown(size_t row) {
    // The last row, or any row past it, cannot move down: with 3 rows, row 2 gives false.
    if (row + 1 >= rows_.size())
        return false;
    std::swap(rows_[row], rows_[row + 1]);
    changed_ = true;
    return true;
}

void RoutesTable::SetText(size_t row, const std::string& text) {
    Row& r = rows_.at(row);
    // Setting the same text is no change. New text clears the cut mark.
    if (r.text == text)
        return;
    r.text = text;
    r.cut = false;
    changed_ = true;
}

RoutesTable::Verdict RoutesTable::Check(bool ask_printers) const {
    Verdict verdict;
    // Any failing verdict carries no routes, only the failing row and its problems.
    const auto fail = [&](size_t row, std::vector<RouteProblem> problems) {
        verdict.routes.clear();
        verdict.row = row;
        verdict.problems = std::move(problems);
        return verdict;
    };
    // Rows are checked in order, and the first failing one ends the check.
    for (size_t row = 0; row < rows_.size(); ++row) {
        const std::string name = NameOf(row);
        if (rows_[row].cut)
            return fail(row, {{RouteProblem::Error, name,
                               "a route is at most " + std::to_string(kMaxValueBytes - 1) +
                                   " characters long; the rest was cut off: mend it"}});
        std::vector<RouteProblem> problems;
        std::optional<PrintRoute> route = PrintRoutes::Parse(name, rows_[row].text, problems);
        if (!route)
            return fail(row, problems);
        if (std::vector<RouteProblem> refused = PrintRoutes::WriteProblems({*route});
            !refused.empty()) {
            // Write names a lone route Route1.
            for (RouteProblem& p : refused)
                p.route = name;
            return fail(row, refused);
        }
        // The print system is asked only when ask_printers is set, and only its errors fail the
        // row, not lesser problems.
        if (ask_printers)
            if (std::vector<RouteProblem> errors = Errors(PrintRoutes::Check({*route}));
                !errors.empty())
                return fail(row, errors);
        verdict.routes.push_back(std::move(*route));
    }
    return verdict;
}

RoutesTable::Verdict RoutesTable::Save(const std::string& ini_file) {
    // Nothing is written unless every row passes, printers included. changed_ is cleared only when
    // the write itself reports no problems.
    Verdict verdict = Check(true);
    if (!verdict.problems.empty())
        return verdict;
    verdict.problems = PrintRoutes::Write(ini_file, verdict.routes);
    if (verdict.problems.empty())
        changed_ = false;
    return verdict;
}
