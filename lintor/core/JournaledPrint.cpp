// One document printed on the record.
#include "lintor/core/JournaledPrint.h"

#include "common/CError.h"
#include "common/MInfCommon.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

JournaledPrint::JournaledPrint(PrintJournal& journal, std::string spool_dir, Runner run)
    : journal_(journal), spool_dir_(std::move(spool_dir)), run_(std::move(run)) {}

RecordedPrint JournaledPrint::Ended(int64_t id, bool cancelled, const std::string& reason) {
    std::string why;
    if (!journal_.Record(id, cancelled ? JournalState::Cancelled : JournalState::Failed, reason,
                         why))
        return {RecordedPrint::NotRecorded, why};
    return {cancelled ? RecordedPrint::Cancelled : RecordedPrint::Failed, reason};
}

RecordedPrint JournaledPrint::DownloadAndPrint(int64_t id, const std::string& ref) {
    const CError& err = SharedError();
    const OperationOutcome got = run_({"download", ref, {}, {}});
    if (err.IsError() || got.cancelled || got.file.empty()) {
        const bool cancelled = !err.IsError() && got.cancelled;
        return Ended(id, cancelled,
                     err.IsError() ? MInfCommon::OneLine(err.err_desc)
                     : cancelled   ? "cancelled during the download"
                                   : "the TE sent no document");
    }
    // The stored copy: owner-only under the root folder until it is printed.
    const std::string stored = spool_dir_ + std::to_string(id) + ".pdf";
    if (::mkdir(spool_dir_.c_str(), 0700) != 0 && errno != EEXIST)
        return Ended(id, false, "the spool folder cannot be made: " + spool_dir_);
    if (::rename(got.file.c_str(), stored.c_str()) != 0)
        return Ended(id, false, "the document cannot be stored: " + stored);
    ::chmod(stored.c_str(), 0600);
    std::string why;
    if (!journal_.RecordStored(id, stored, why))
        return {RecordedPrint::NotRecorded, why};
    return PrintStored(id, ref, stored);
}

RecordedPrint JournaledPrint::PrintStored(int64_t id, const std::string& ref,
                                          const std::string& stored) {
    const CError& err = SharedError();
    std::string why;
    if (!journal_.RecordSubmitted(id, why))
        return {RecordedPrint::NotRecorded, why};
    const OperationOutcome printed = run_({"print-file", ref, {}, stored});
    if (err.IsError() || printed.cancelled)
        return Ended(id, !err.IsError(),
                     err.IsError() ? MInfCommon::OneLine(err.err_desc)
                                   : "cancelled during the print");
    if (!journal_.Record(id, JournalState::Printed, "", why))
        return {RecordedPrint::NotRecorded, why};
    // Printed: the stored copy has done its work.
    ::unlink(stored.c_str());
    return {RecordedPrint::Printed, ""};
}
