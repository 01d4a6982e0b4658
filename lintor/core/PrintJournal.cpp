// The choice of the print journal.
#include "lintor/core/PrintJournal.h"

#include "lintor/core/PgJournal.h"
#include "lintor/core/Settings.h"
#include "lintor/core/SqliteJournal.h"

std::unique_ptr<PrintJournal> OpenPrintJournal(const MainMod::ProgramSettings& settings) {
    if (!settings.JournalUrl.empty())
        return std::make_unique<PgJournal>(settings.JournalUrl, settings.JournalPassword,
                                           settings.StationName, settings.ClaimLease);
    return std::make_unique<SqliteJournal>(settings.RootDir + "journal.db");
}
