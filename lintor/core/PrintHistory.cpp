// The Print History commands.
#include "lintor/core/PrintHistory.h"

#include "common/DateTime.h"
#include "common/MInfCommon.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DocumentEntry EntryOfRow(const JournalRow& row) {
    DocumentEntry entry;
    entry.text[DocumentEntry::DocumentRef] = row.ref;
    entry.text[DocumentEntry::DocumentType] = row.document_type;
    entry.text[DocumentEntry::UserId] = row.user_id;
    entry.text[DocumentEntry::ProductId] = row.product_id;
    entry.text[DocumentEntry::SupplierRef] = row.supplier_ref;
    entry.text[DocumentEntry::ClientId] = row.client_id;
    entry.queued_on = DateTime::Parse(row.queued_on).value_or(DateTime());
    return entry;
}

namespace {

// "Document REF" with the reference safe to show on one line (it came from the TE).
std::string DocumentName(const JournalRow& row) {
    return "Document " + MInfCommon::EscapeControls(row.ref);
}

const char* const kGone = "That document is no longer in the print journal.";

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

PrintHistory::PrintHistory(PrintJournal& journal, std::string spool_dir, JournaledPrint::Runner run)
    : journal_(journal), spool_dir_(std::move(spool_dir)), run_(std::move(run)) {}

std::vector<JournalRow> PrintHistory::Rows(const JournalQuery& filter) {
    return journal_.History(filter);
}

bool PrintHistory::Succeeded(const RecordedPrint& outcome) {
    return outcome.result != RecordedPrint::Failed && outcome.result != RecordedPrint::Cancelled &&
           outcome.result != RecordedPrint::NotRecorded;
}

bool PrintHistory::Handleable(JournalState state) {
    return state == JournalState::Failed || state == JournalState::Cancelled ||
           state == JournalState::NeedsAttention;
}

bool PrintHistory::CopyStored(const std::string& from, const std::string& to, std::string& why) {
    // The stored copy lies in the program's own spool folder: a link, FIFO or folder there is
    // none of its copies, so it is neither followed nor read; the TE serves the document again.
    const int in = MInfCommon::OpenRegularFile(from, false);
    if (in < 0)
        return false;
    if (::mkdir(spool_dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        ::close(in);
        why = "the spool folder cannot be made: " + spool_dir_;
        return false;
    }
    // Owner-only, never through a link; a leftover of that name (a row removed long ago) goes.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int out = ::open(to.c_str(), flags, 0600);
    if (out < 0 && errno == EEXIST && ::unlink(to.c_str()) == 0)
        out = ::open(to.c_str(), flags, 0600);
    if (out < 0) {
        why = "the document cannot be stored: " + to + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // On the disk before the journal says it is stored.
    ok = ok && ::fsync(out) == 0;
    const int error = errno;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
        ::unlink(to.c_str());
        why = "the document cannot be stored: " + to + ": " + std::strerror(error);
    }
    return ok;
}

RecordedPrint PrintHistory::PrintNewRow(const JournalRow& old, int64_t id, bool& from_copy) {
    JournaledPrint road(journal_, spool_dir_, run_);
    const std::string stored = spool_dir_ + JournaledPrint::StoredName(id, old.ref);
    std::string why;
    // Another station's stored copy is on that station's disk, not here: downloaded again.
    if (old.station == journal_.Station() && CopyStored(old.stored_path, stored, why)) {
        from_copy = true;
        if (!journal_.RecordStored(id, stored, why)) {
            ::unlink(stored.c_str());
            return {RecordedPrint::NotRecorded, why};
        }
        return road.PrintStored(id, old.ref, stored);
    }
    if (!why.empty()) {
        // The copy could not be written: failed, and the loop's next attempt downloads it.
        const std::string reason = why;
        if (!journal_.Record(id, JournalState::Failed, reason, why))
            return {RecordedPrint::NotRecorded, why};
        return {RecordedPrint::Failed, reason};
    }
    // No copy to print: the TE serves a Downloaded document again.
    return road.DownloadAndPrint(id, old.ref);
}

Reprint PrintHistory::PrintAgain(int64_t id, const std::string& printer, int copies) {
    Reprint reprint;
    const std::optional<JournalRow> old = journal_.Row(id);
    if (!old) {
        reprint.refused = kGone;
        return reprint;
    }
    if (old->state == JournalState::Downloading || old->state == JournalState::Stored ||
        old->state == JournalState::Submitted) {
        reprint.refused = DocumentName(*old) + " is " + JournalStateName(old->state) +
                          ": it is still on its way to the printer, so it is not printed again.";
        return reprint;
    }
    // The new row takes the document over from one that failed, was cancelled or needs
    // attention: the old row is handled first, so that no restart after a crash finds two rows
    // to print. It gets its state back only when no new row could be begun.
    std::string why;
    if (Handleable(old->state)) {
        const std::string note =
            old->reason.empty() ? "printed again" : old->reason + "; printed again";
        if (!journal_.Record(id, JournalState::Handled, note, why)) {
            reprint.print = {RecordedPrint::NotRecorded, why};
            return reprint;
        }
        reprint.old_handled = true;
    }
    const std::optional<int64_t> begun =
        journal_.Begin(EntryOfRow(*old), "reprint", printer, copies, why);
    if (!begun) {
        reprint.print = {RecordedPrint::NotRecorded, why};
        std::string ignored;
        if (reprint.old_handled && journal_.Record(id, old->state, old->reason, ignored))
            reprint.old_handled = false;
        return reprint;
    }
    reprint.id = *begun;
    reprint.print = PrintNewRow(*old, reprint.id, reprint.from_copy);
    return reprint;
}

bool PrintHistory::MarkHandled(int64_t id, std::string& why) {
    const std::optional<JournalRow> row = journal_.Row(id);
    if (!row) {
        why = kGone;
        return false;
    }
    if (!Handleable(row->state)) {
        why = DocumentName(*row) + " is " + JournalStateName(row->state) +
              ": only a document that failed, was cancelled or needs attention can be marked as "
              "handled.";
        return false;
    }
    return journal_.Record(id, JournalState::Handled, row->reason, why);
}

std::string PrintHistory::Preview(int64_t id) {
    const std::optional<JournalRow> row = journal_.Row(id);
    if (!row || row->stored_path.empty())
        return {};
    const int fd = MInfCommon::OpenRegularFile(row->stored_path, false);
    if (fd < 0)
        return {};
    ::close(fd);
    return row->stored_path;
}
