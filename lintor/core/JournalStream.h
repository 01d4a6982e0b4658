// The service's standard error as the system journal reads it: when standard error is a stream
// of the journal (JOURNAL_STREAM names its device and inode), each line carries its syslog
// priority as the journal's "<N>" prefix, so that `journalctl -p err` lists exactly the errors.
// The priority of a log message comes from its first word:
//   <3> error    "Error:" or "ERROR:" (a failure: the polls', a document's, the settings')
//   <4> warning  "Warning:", "Needs attention:", "Given up:" (a document or a setting that
//                someone should look at, with nothing failing now)
//   <5> notice   "Cleared:" (a failure of the polls that ended)
//   <6> info     every other line
// Blanks before the word count for nothing; every line of a message has the message's priority
// (an error's NUMBER and LOCATION lines go with it).
#pragma once

#include <string>
#include <string_view>

namespace JournalStream {

// True when `fd` is the stream that `journal_stream` ("DEVICE:INODE", JOURNAL_STREAM's value)
// names; false for no value or another file (a terminal, a file, a pipe the variable does not
// name: the variable is inherited, and standard error may have been redirected since).
bool IsJournal(int fd, const char* journal_stream);

// The syslog priority of a log message (3, 4, 5 or 6).
int Priority(std::string_view message);

// A log message as lines for standard error: carriage returns dropped, trailing line ends
// dropped, each line ended by "\n" and, with `prefixed`, begun with "<N>". Empty for a message
// without text.
std::string Lines(std::string_view message, bool prefixed);

// Writes a log message on standard error as Lines does, prefixed when standard error is the
// journal's stream (JOURNAL_STREAM).
void ToStandardError(std::string_view message);

} // namespace JournalStream
