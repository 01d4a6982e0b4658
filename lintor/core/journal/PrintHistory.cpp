// The Print History commands.
#include "lintor/core/journal/PrintHistory.h"

#include "common/MInfCommon.h"
#include "lintor/core/journal/StoredCopy.h"

#include <unistd.h>

namespace {

// "Document REF" with the reference safe to show on one line (it came from the TE).
std::string DocumentName(const JournalRow& row) {
    return "Document " + MInfCommon::EscapeControls(row.ref);
}

} // namespace

PrintHistory::PrintHistory(PrintJournal& journal, std::string spool_dir, JournaledPrint::Runner run,
                           PrintSystem& print)
    : journal_(journal), spool_dir_(std::move(spool_dir)), run_(std::move(run)), print_(print) {}

JournalResult PrintHistory::Rows(const JournalQuery& filter, std::vector<JournalRow>& rows) {
    return journal_.History(filter, rows);
}

bool PrintHistory::Succeeded(const RecordedPrint& outcome) {
    return outcome.result == RecordedPrint::Printed || outcome.result == RecordedPrint::Submitted ||
           outcome.result == RecordedPrint::Elsewhere;
}

Reprint PrintHistory::PrintAgain(int64_t id, const Route& route) {
    Reprint reprint;
    JournalRow old;
    const JournalResult read = journal_.Row(id, old);
    if (read.code == JournalResult::Lost) {
        reprint.refused = read.why;
        return reprint;
    }
    if (!read.Ok()) {
        reprint.print = {RecordedPrint::NotRecorded, read.why};
        return reprint;
    }
    if (JournalStates::Unfinished(old.state) && !JournalStates::Closable(old.state)) {
        reprint.refused = DocumentName(old) + " is " + JournalStates::Name(old.state) +
                          ": it is still on its way to the printer, so it is not printed again.";
        return reprint;
    }
    const DocumentEntry entry = EntryOfRow(old);
    JournalBegin begin = BeginOf(entry, "reprint", route(entry));
    // The new row takes the document over from one that failed, was cancelled or needs
    // attention: the old row is handled in the same write that begins the new one, so that no
    // crash leaves two rows to print.
    if (JournalStates::Closable(old.state)) {
        begin.replaces = id;
        begin.replaced_note = old.reason.empty() ? "printed again" : old.reason + "; printed again";
    }
    // Another station's stored copy is on that station's disk, not here: downloaded again.
    const std::string copy = old.station == journal_.Station() ? old.stored_path : std::string();
    JournaledPrint road(journal_, spool_dir_, run_, print_);
    reprint.print = road.Print(begin, ClaimPurpose::Request, true, copy);
    reprint.id = reprint.print.id;
    reprint.from_copy = reprint.print.from_copy;
    reprint.old_handled = begin.replaces != 0 && reprint.id != 0;
    return reprint;
}

bool PrintHistory::MarkHandled(int64_t id, std::string& why) {
    JournalRow row;
    const JournalResult read = journal_.Row(id, row);
    if (!read.Ok()) {
        why = read.why;
        return false;
    }
    if (!JournalStates::Closable(row.state)) {
        why = DocumentName(row) + " is " + JournalStates::Name(row.state) +
              ": only a document that failed, was cancelled or needs attention can be marked as "
              "handled.";
        return false;
    }
    const JournalResult written = journal_.MarkHandled(id, row.reason);
    why = written.why;
    return written.Ok();
}

std::string PrintHistory::Preview(int64_t id) {
    JournalRow row;
    if (!journal_.Row(id, row).Ok() || row.stored_path.empty())
        return {};
    const int fd = MInfCommon::OpenRegularFile(row.stored_path, false);
    if (fd < 0)
        return {};
    ::close(fd);
    return row.stored_path;
}
