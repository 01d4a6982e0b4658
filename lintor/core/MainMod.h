// The document printer's start-up module without windows: the settings file and its checks, the
// start-up log file, and the guarded yield that every waiting loop of the program uses.
#pragma once

#include "lintor/core/SearchCriteria.h"

#include <functional>
#include <string>

namespace MainMod {

// The application title: captions, the first line of every log file, the prefix of error sources.
inline constexpr const char* kAppTitle = "Varnel\u2122 Duvideze Riduvuzi Varadoz";

// The program's version, major.minor.revision.
std::string ProgramVersion();

// What start-up takes from outside: the root folder that holds Lintor.ini as the command line
// gave it (empty: none given), the folder that holds the program, and what ends the
// process after a fatal failure (the real program ends; a test records and lets the call return).
struct StartupArgs {
    std::string command_line;
    std::string program_folder;
    std::function<void()> end_process;
};

// The folder that holds the running program.
std::string ProgramFolder();

// Reads Lintor.ini into the program-wide settings, each value as the key table reads it (a bad
// one as its key's fallback: SettingsCheck tells the problems), and finds the printer (the
// default one standing in for a PrinterName not installed, said in PrinterNote). True on success.
// A fatal failure (no root folder or Lintor.ini, no temp folder, no PDF host) is shown in the
// error box, the log file is closed and end_process is called (EndProgram(1) when none is given);
// if that returns, the result is false.
bool GetIniSettings(const StartupArgs& args);

// True when the text is a TE URL the program accepts: it ends in "/te/servlet/VNServlet"
// (letter case counts).
bool IsTeUrl(const std::string& host);
// Why the TE URL's port cannot be used (a port above 32767, which the transfer handler does not
// take), or empty text when it can.
std::string TeUrlPortProblem(const std::string& host);

// Reads Lintor.ini again for a running print station: the Auto Print criteria, the printer
// (looked up again), the copies, the poll period, the working hours and the print routes;
// everything else stays as read at start-up.
// Its warnings are logged. False, with the reason in the shared error object and nothing
// changed, when it cannot: the file is missing or has errors (a printer not installed among
// them), each error's line in the reason.
bool ReloadSettings();

// Closes the current log file; LogHandle becomes 0. A failure is shown in the error box.
void CloseLogFile();

// Opens the day's log file at start-up and writes its header and the Acrobat path lines. False
// when the file could not be opened or written; the shared error object then holds why.
bool StartLogFile();

// Writes one value into the [Settings] section of Lintor.ini (a new file is made owner-only).
// Raises the INI writer's error 40000.
void WriteIniSetting(const std::string& key, const std::string& value);

// The search fields that the main window saves at exit, as typed.
struct SearchFields {
    SearchCriteria manual;
    std::string AutoCompany, AutoBusDomain, AutoQueuedBy;
};
// Writes the fields to Lintor.ini, each trimmed of blanks, in the order of the exit sequence.
// Raises the INI writer's error 40000.
void SaveSearchFields(const SearchFields& fields);

// Lets the event loop process pending events, then pauses the thread for 300 ms. A call made
// while another one is yielding shows "Doevents re-entry" and returns at once.
void ProcessEvents();

} // namespace MainMod
