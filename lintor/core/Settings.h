// The document printer's program-wide values: one value per key of Lintor.ini, the folders, the
// printer's driver and port, and the current log file. One set per process, read by every part.
#pragma once

#include "common/DateTime.h"
#include "lintor/core/PollHours.h"
#include "lintor/core/PrintRoutes.h"
#include "lintor/core/SearchCriteria.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MainMod {

struct ProgramSettings {
    // Folders and files; RootDir and TempDir end in the separator once checked.
    std::string RootDir;
    std::string TempDir;
    std::string IniFileName;
    // The help file the F1 key opens: bin/LINTOR.HLP in the root folder.
    std::string HelpFile;

    // Keys of the [Settings] section of Lintor.ini, named as the keys are.
    std::string LoginId;
    std::string LoginPwd;
    std::string LoginUserId;
    std::string Host;
    std::string Proxy;
    int16_t TimeOut = 30;
    bool AutoStart = false;
    int32_t PollPeriod = 0;
    int32_t SignalInterval = 60;
    bool Debug = false;
    int32_t DaysToKeepFiles = 30;
    DateTime CleanUpTime; // a time of day
    std::string AcrobatExe;
    bool AcrobatCloseWhenFinished = false;
    std::string PrinterName;
    int32_t PrintCopies = 1;
    // The longest one transfer may take in all, in seconds (0: no limit but the idle time-out).
    int32_t TransferTimeLimit = 300;
    // The largest answer the TE may send, in megabytes (0: no limit).
    int32_t MaxAnswerMB = 256;
    // How often the auto-print loop tries to print a document before it needs attention.
    int32_t PrintAttempts = 3;
    // How long a print may wait on a printer in trouble (stopped, out of paper, not answering)
    // before it is withdrawn and counts as failed, in seconds.
    int32_t PrinterWaitLimit = 600;
    // The shared print journal of several stations (a PostgreSQL URL or key=value string; empty:
    // journal.db in the root folder), its password, this station's name (default: the host
    // name) and how long a claim on a document lasts unless renewed, in seconds.
    std::string JournalUrl;
    std::string JournalPassword;
    std::string StationName;
    int32_t ClaimLease = 300;
    // The OpenMetrics file the station replaces after each poll, for a node exporter's textfile
    // collector (a name without a folder: in the root folder; empty: none).
    std::string MetricsFile;
    // The passwords (LoginPwd, JournalPassword) live in the desktop's keyring, not in Lintor.ini:
    // the Options dialog saves the TE password there (SettingSecrets).
    bool PasswordsInKeyring = false;
    // The office's working hours (PollHours): when the auto-print loop may print; always open
    // when the key is empty or cannot be read (the check tells why).
    ::PollHours PollHours;
    // Where a station without a window sends its alerts (an https:// address; empty: none) and
    // the one header sent with them, a secret kept as the passwords are (SettingSecrets).
    std::string AlertUrl;
    std::string AlertHeader;
    // The [Routes] section: the printer, copies and options each document gets, in the order
    // they are tried; a route with a mistake is left out (the check tells why).
    std::vector<PrintRoute> Routes;
    std::string AutoCompany;
    std::string AutoBusDomain;
    std::string AutoQueuedBy;
    // The Manual* keys: the Find Print Job tab's criteria as saved at the last exit.
    SearchCriteria ManualCriteria;

    // Found with PrinterName at start-up (and again when Options changes the printer).
    std::string PrinterDriver;
    std::string PrinterPort;
    // Why PrinterName is not the name Lintor.ini holds (the default printer stands in for one
    // that is not installed), for the window to say once; empty when it is.
    std::string PrinterNote;

    // The current log file: its full path and its open handle (0 when none is open).
    std::string LogFileName;
    int32_t LogHandle = 0;
};

// The one set of the process.
ProgramSettings& Settings();

} // namespace MainMod
