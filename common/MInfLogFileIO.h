// The append-only log file writer: one writer at a time, readers never blocked, every write on
// disk when the call returns (with flush).
//
// A handle is the file descriptor: greater than 0 while a file is open; callers keep 0 when no
// file is open and receive -1 from a failed open. The file is opened for appending and
// close-on-exec, and the writer holds an exclusive, non-blocking advisory lock (flock) on it, so
// a second writer, in this process or another, is refused while readers read freely.
#pragma once

#include <cstdint>
#include <string>

namespace MInfLogFileIO {

// Opens or creates the file for appending. On failure records error 10010 in the shared error
// object (unless it already holds one), source "[title:LogFileOpen]LogFileOpen", and returns -1.
int32_t LogFileOpen(const std::string& file_name);
// Writes the text as it is (converted to the files' code page); with flush, the data is on disk
// when the call returns. A failed write raises RuntimeError 10010 with source "LogFileWrite".
bool LogFileWrite(int32_t handle, const std::string& text, bool flush = false);
// Closes a handle greater than 0; the handle becomes 0 in every case.
void LogFileClose(int32_t& handle);
// Raises error 10010, "Log file error: " and the system's error code (errno) in decimal.
[[noreturn]] void RaiseLogFileError(const std::string& source);

} // namespace MInfLogFileIO
