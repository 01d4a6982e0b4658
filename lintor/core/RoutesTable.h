// The Options dialog's table of print routes, without windows: the [Routes] section's routes as
// rows in the order they are tried, added, removed, moved and edited as text, checked as the
// routes they would be saved as, and written back as Route1..RouteN (PrintRoutes::Write).
#pragma once

#include "lintor/core/PrintRoutes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class RoutesTable {
public:
    // What the table shows of one row.
    struct Cells {
        std::string order;   // "1" for the route tried first
        std::string match;   // "DocumentType=POL|SCH; BusDomain=MARINE"; empty: every document
        std::string printer; // the queue
        std::string copies;  // "2"; empty: the settings' PrintCopies
        std::string options; // "sides=two-sided-long-edge media=iso_a4_210x297mm"
        // Why the row cannot be read as a route (the cells above then empty but its order);
        // empty when it can.
        std::string problem;
    };

    // The key a row is saved under: Route1 for the first.
    static std::string NameOf(size_t row);

    // The routes the file holds, those with mistakes too, in the order of their numbers. The
    // table is unchanged afterwards.
    void Load(const std::string& ini_file);

    size_t Count() const { return rows_.size(); }
    // The row's route as text: "DocumentType=POL; Printer=Office_Duplex; Copies=2".
    const std::string& Text(size_t row) const { return rows_.at(row).text; }
    Cells CellsOf(size_t row) const;

    // Adds a route at the end; its row.
    size_t Add(const std::string& text);
    void Remove(size_t row);
    // Swaps the row with the one above (below); false, with nothing changed, at the top (end).
    bool MoveUp(size_t row);
    bool MoveDown(size_t row);
    void SetText(size_t row, const std::string& text);
    // The row of the route the file names `key` (its RouteN, letter case aside) as loaded,
    // wherever it has moved since; nullopt for another key or a route removed.
    std::optional<size_t> RowOf(const std::string& key) const;
    // Something was added, removed, moved or edited since Load.
    bool Changed() const { return changed_; }

    struct Verdict {
        // Every row's route, named as it is saved (Route1..RouteN), when they all check.
        std::vector<PrintRoute> routes;
        // The errors of the first row that does not (empty: none), each naming the route.
        std::vector<RouteProblem> problems;
        size_t row = 0; // that row
    };
    // Reads each row as the route it would be saved as: a mistake in the text (PrintRoutes::
    // Parse), a value cut short in the file and not edited since, a route Write would refuse,
    // then, with `ask_printers`, an unknown printer or an option value the printer does not
    // support (PrintRoutes::Check; what the print system does not describe is no error).
    Verdict Check(bool ask_printers) const;
    // Checks the rows (as Check with the printers asked) and, when they all pass, writes them
    // to the file's [Routes] section; then the table is unchanged again. Raises RuntimeError
    // 40000 when the file cannot be written.
    Verdict Save(const std::string& ini_file);

private:
    struct Row {
        std::string text;
        bool cut = false; // read cut short from the file, and not edited since
        std::string key;  // the file's key it was loaded from; empty for a route added
    };
    std::vector<Row> rows_;
    bool changed_ = false;
};
