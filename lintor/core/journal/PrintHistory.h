// The Print History window's commands without the window: the journal's rows under a filter,
// Print Again (a new row of origin "reprint", printed from the stored copy when there is one,
// else downloaded again), Mark as Handled, and the stored copy a preview may show.
#pragma once

#include "lintor/core/journal/JournaledPrint.h"
#include "lintor/core/journal/PrintJournal.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What one row's Print Again came to.
struct Reprint {
    // Why the row may not be printed again (nothing was done then), or empty text.
    std::string refused;
    // The new row, 0 when none was begun.
    int64_t id = 0;
    // Printed from a copy of the stored one; otherwise downloaded from the TE again.
    bool from_copy = false;
    // The new row's outcome; a failure of an operation stays in the shared error object.
    RecordedPrint print;
    // The old row was marked handled: the new one has taken its place.
    bool old_handled = false;
};

class PrintHistory {
public:
    PrintHistory(PrintJournal& journal, std::string spool_dir, JournaledPrint::Runner run,
                 PrintSystem& print = PrintSystem::Cups());

    // The rows under the filter; Failed with why when the journal cannot be read.
    JournalResult Rows(const JournalQuery& filter, std::vector<JournalRow>& rows);

    // Where a document is printed: its print route (PrintRoutes::Match over the settings').
    using Route = std::function<PrintTarget(const DocumentEntry& document)>;

    // Prints the document of row `id` again on a new row, with the printer, copies and print
    // options its route gives now (so a reprint goes where documents of its kind go, with the
    // options that belong to that printer). The old row is left as it is, except that one
    // that failed, was cancelled or needs attention is marked handled as the new row is begun (in
    // one write): from then on the new row's outcome is the document's (printed; failed and
    // tried again by the loop; cancelled by the user). Left failed, the old row would be printed
    // a second time by the loop's next poll, and one that needs attention would go on being
    // counted for what has been done. A row not finished (downloading, stored, submitted) is
    // refused: it is still on its way to the printer. On a shared journal the document is
    // claimed first: one another station prints now is not printed here.
    Reprint PrintAgain(int64_t id, const Route& route);

    // Marks a row that failed, was cancelled or needs attention as handled; any other is refused
    // with a sentence in `why`, as is a journal that cannot record.
    bool MarkHandled(int64_t id, std::string& why);

    // The row's stored copy when it is a regular file (not a link, FIFO or folder); else empty
    // text, and the document must be downloaded to be seen.
    std::string Preview(int64_t id);

    // Printed, or handed to the print system and followed until it completes: anything but a
    // failure, a cancel, a print given up or flagged or one that could not be recorded.
    static bool Succeeded(const RecordedPrint& outcome);

private:
    PrintJournal& journal_;
    std::string spool_dir_;
    JournaledPrint::Runner run_;
    PrintSystem& print_;
};
