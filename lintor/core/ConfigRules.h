// The Options dialog's rules without windows: what each field admits, the checks on leaving a
// number field, the checks of Done in their order, and saving the changed fields in their order to
// the program's settings and the settings file.
#pragma once

#include "common/CError.h"

#include <optional>
#include <string>

namespace ConfigRules {

// The fields of the dialog, named for their settings.
enum Field : int {
    PrinterName,
    PrintCopies,
    PollPeriod,
    SignalInterval,
    AutoStart,
    Debug,
    CleanUpTime,
    DaysToKeepFiles,
    Host,
    Proxy,
    TimeOut,
    LoginId,
    LoginPwd,
    LoginUserId,
    PrintAttempts,
    JournalUrl,
    JournalPassword,
    StationName,
    PollHours,
    AlertUrl,
    AlertHeader,
    FieldCount
};

// The field that holds a settings key (names match without regard to case), or nullopt for a
// key the dialog does not show.
std::optional<Field> FieldOfKey(const std::string& key);

// What a text field admits: all characters, or digits only (Cleanup Time also ":"), and its
// longest text (0: no limit).
struct EntryRule {
    bool digits_only = false;
    bool colon_too = false;
    int max_length = 0;
};
EntryRule RuleOf(Field field);
// True when every character of the text is admitted by the rule and it is not too long.
bool Admits(const EntryRule& rule, const std::string& text);

// Leaving a number field (Copies, Polling Period, Signal Interval, Keep Files For, Time Out,
// Print Attempts).
struct LeaveResult {
    std::string text;    // the field's text afterwards ("1" for an empty field)
    std::string message; // a message to show, the focus going back to the field; empty for none
};
LeaveResult LeaveNumberField(Field field, const std::string& text);
// Leaving Cleanup Time: an empty field becomes "0:00".
std::string LeaveCleanUpTime(const std::string& text);

// The values of the dialog's fields.
struct Values {
    std::string texts[FieldCount]; // text fields and the printer's name
    bool auto_start = false;
    bool debug = false;
};

// The checks of Done, in their order. On a failure the message is raised through the message table
// into `error` (severity 2) and the field to focus is returned; nullopt when all pass.
std::optional<Field> CheckDone(const Values& values, CError& error);

// Saves every field whose changed mark is set, in the order of the Field enumeration: into
// MainMod::Settings() (TE URL, Proxy Server and Time Out only into the file) and into the settings
// file. A field that cannot be saved (a Cleanup Time that is no time of day) raises RuntimeError;
// the fields before it stay saved.
void SaveChanged(const Values& values, const bool (&changed)[FieldCount]);

// True when a changed field takes effect only after a restart (TE URL, Proxy, Time Out, Auto
// Start, the shared journal's fields, the alerts' address and header): then "Changes will not take
// effect until you re-start." is shown.
bool NeedsRestart(const bool (&changed)[FieldCount]);

} // namespace ConfigRules
