// Small file-system and text routines shared by the programs: separators, path splitting,
// temporary base names, deleting a file with its companions, old-file sweeps, sorting, form
// encoding. Paths are native "/" paths; SplitPath also accepts "\" as a separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace MInfCommon {

// The native separator ("/"); the names are kept from the original path routines.
std::string AddBackslash(const std::string& path);
std::string RemoveBackslash(std::string& path);

void SplitPath(const std::string& path, std::string& drive, std::string& directory,
               std::string& name, std::string& extension);

// The new temporary base name (folder + prefix of at most three characters + five digits), with
// its empty marker file base + ".tmp" created; the empty text when 500 candidates were taken.
// Raises the platform's file error when the folder cannot be written.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);

bool DeleteBaseFiles(const std::string& path, bool also_folder = false);
bool CleanUpFiles(const std::string& folder, int32_t days, bool tmp_only);
void SortArray(std::vector<std::string>& list, bool ignore_case = false);
std::string FormEncodeField(const std::string& name, const std::string& value);

// True when a file (anything but a folder) exists at the path.
bool FileExists(const std::string& path);
// True when a folder exists at the path (also through a link).
bool FolderExists(const std::string& path);

// Opens an input file for reading (close-on-exec) only when it is a regular file: a FIFO, a
// device, a socket or a folder (also through a link) is refused with errno ENOENT, never waited
// on or read without end. Without follow_links a link itself is refused too (errno ELOOP): for
// files of a folder of the program's own, where a link is never put. Returns the descriptor, or
// -1 with errno set.
int OpenRegularFile(const std::string& path, bool follow_links = true);

// The whole content of a regular file (OpenRegularFile's rules); false with errno set when it
// cannot be opened or read.
bool ReadRegularFile(const std::string& path, std::string& out);

// A description as one line: its line breaks become blanks, any other control character shows
// escaped (EscapeControls), so no text can start a line of its own in a log.
std::string OneLine(std::string_view text);

// The program a command text of the settings names: the part inside quotes when the text
// begins with a double quote (and has a closing one), else the whole text. Nothing is split
// into arguments.
std::string CommandProgram(const std::string& command);

// Outside text made safe to show on one line: control characters written as escapes ("\\r",
// "\\n", "\\t", "\\xHH" for the others and DEL), every other byte kept.
std::string EscapeControls(std::string_view text);

// The two texts are the same but for the letter case of A-Z (every other byte compared as it is).
bool EqualNoCase(std::string_view a, std::string_view b);

// A URL, or a proxy setting's "[scheme://][user[:password]@]host[:port]", as a log or a message
// may show it: a password in its user part is replaced by "****" ("http://user:****@host/...").
std::string UrlWithoutPassword(const std::string& url);
// The password of a URL's user part as written there (still percent-encoded); empty for none.
std::string UrlPassword(const std::string& url);

} // namespace MInfCommon
