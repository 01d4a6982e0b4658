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

// What start-up takes from outside: the command line (empty, or the root folder that holds
// Lintor.ini, taken whole and unchanged), the folder that holds the program, and what ends the
// process after a fatal failure (the real program ends; a test records and lets the call return).
struct StartupArgs {
    std::string command_line;
    std::string program_folder;
    std::function<void()> end_process;
};

// The command line as one text: the arguments after the program's name joined by blanks.
std::string CommandLineOf(int argc, char** argv);
// The folder that holds the running program.
std::string ProgramFolder();

// Reads and checks Lintor.ini into the program-wide settings. True on success. A fatal failure is
// shown in the error box, the log file is closed and end_process is called (EndProgram(1) when
// none is given); if that returns, the result is false.
bool GetIniSettings(const StartupArgs& args);

// True when the text is a TE URL the program accepts: it ends in "/te/servlet/VNServlet"
// (letter case counts).
bool IsTeUrl(const std::string& host);
// Why the TE URL's port cannot be used (a port above 32767, which the transfer handler does not
// take), or empty text when it can.
std::string TeUrlPortProblem(const std::string& host);

// Reads Lintor.ini again for a running print station: the Auto Print criteria, the printer
// (looked up again), the copies and the poll period; everything else stays as read at start-up.
// False, with the reason in the shared error object and nothing changed, when it cannot.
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
