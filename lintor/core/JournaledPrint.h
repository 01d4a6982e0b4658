// One document's road on the record: downloaded, stored, submitted and printed, each state
// written to the print journal before its step, the copy kept owner-only in the spool folder
// until it is printed. The auto-print loop and the window's Print commands take the same road and
// report its outcome each their own way (log lines, a box).
#pragma once

#include "lintor/core/PrintJournal.h"
#include "lintor/core/Sequencer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct RecordedPrint {
    // Submitted: the print system has the job (released after its id was recorded); the
    // JobFollower records it printed once the print system completes it. Elsewhere: another
    // station that shares the journal prints it now, so this one does not.
    enum Result { Printed, Submitted, Failed, Cancelled, NotRecorded, Elsewhere };
    Result result = Failed;
    // Failed or cancelled: why, on one line; not recorded: the journal's sentence.
    std::string reason;
};

class JournaledPrint {
public:
    using Runner = std::function<OperationOutcome(const OperationRequest& request)>;
    JournaledPrint(PrintJournal& journal, std::string spool_dir, Runner run);

    // Claims the document of a row begun before (the window's prints, which may print again
    // what was printed before) and, when it is this station's to print now, downloads and
    // prints it; else elsewhere (another station prints it now: the row is closed as handled,
    // saying which) or not recorded (the journal cannot be asked).
    RecordedPrint ClaimAndPrint(int64_t id, const std::string& ref);
    // Downloads the document of the journal's row `id` (begun before), stores it and prints it.
    // A failure of an operation stays in the shared error object for the caller to report.
    RecordedPrint DownloadAndPrint(int64_t id, const std::string& ref);
    // Prints the row's stored copy: a new attempt.
    RecordedPrint PrintStored(int64_t id, const std::string& ref, const std::string& stored);

    // The stored copy's name for a row: its id and the reference's plain characters. The print
    // system's job takes it as its title, by which a job whose id was never recorded is found.
    static std::string StoredName(int64_t id, const std::string& ref);
    // Withdraws the held jobs titled with the stored copy's name (those whose release never
    // happened); false when the print system cannot be asked or one of them is still there.
    static bool WithdrawHeld(const std::string& stored);

private:
    // The held jobs titled with the stored copy's name; nullopt when the print system cannot
    // be asked.
    static std::optional<std::vector<int>> HeldTitled(const std::string& stored);
    RecordedPrint Ended(int64_t id, bool cancelled, const std::string& reason);

    PrintJournal& journal_;
    std::string spool_dir_;
    Runner run_;
};
