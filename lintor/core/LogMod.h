// The document printer's activity log: the daily log file (folder, name, header), the
// time-stamped lines that go to it and to the activity list, the error text of a failed
// clean-up, and the clean-up of old log files and leftover temporary files.
#pragma once

#include "common/DateTime.h"
#include "lintor/core/ActivityList.h"

#include <functional>
#include <string>

namespace LogMod {

// The program's one activity list, which LogIt fills and the main window shows.
ActivityList& Activity();

// The log file made on `day`: RootDir + "logs/LINTR-" + YYYYMMDD + ".log".
std::string LogFileNameFor(const DateTime& day);

// Closes the current log file, makes the log folder when missing, opens today's file for
// appending and writes the settings header. False when the file cannot be opened or the header
// not written; the shared error object then holds why, and LogHandle is -1 after a failed open.
bool NewLogFile();

// A URL (or a proxy's "host:port") as a log or a message may show it: a password in its user
// part ("http://user:pw@host/...") is replaced by "****".
std::string UrlForLog(const std::string& url);

// The time-stamped form of a message: "DD/MM/YY HH:NN:SS - " + msg + CR LF. Only the first line
// of a message that holds CR LF pairs carries the stamp.
std::string FmtLogMsg(const std::string& msg);

// Writes the stamped message to the log file and, unless file_only, to the activity list. Never
// fails: a failed write still reaches the list.
void LogIt(const std::string& log_msg, bool file_only = false) noexcept;

// Also hands every message LogIt takes (as given, without its time stamp) to `echo`, such as the
// service mode's standard error; an empty function ends that.
void SetEcho(std::function<void(const std::string& message)> echo);

// The shared error object as text: "ERROR: ", "NUMBER: " and "LOCATION: " lines, and a
// "PRINT FILE:" line when a file name is given; no line end of its own.
std::string FmtLogError(const std::string& print_file_name = "");

// Logs "Cleaning up...", deletes the log files last written DaysToKeepFiles days ago or earlier
// (never the current one, whatever the letter case of its name) and then, in at most 101 rounds,
// every group of temp files that shares its base name with a ".tmp" file. True when it ran to
// the end; a failure is logged with FmtLogError and cleared.
bool Cleanup();

// Deletes every job file of the temp folder (names beginning "CARROW_" or "PAGRIN_" in any letter
// case; regular files only): a run that ended without ending its job leaves requests with the
// password, live session ids and whole documents there. Called when no job runs (at start-up
// and at exit). Returns the number of files deleted.
int RemoveJobFiles();

} // namespace LogMod
