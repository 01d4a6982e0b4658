// Reading and writing single values of INI files (settings, job and work files).
//
// Section and key names match without regard to case, values are read without the blanks around
// them and cut to 254 bytes, and only regular files are read (a FIFO, a device or a folder reads
// as a missing file). A write replaces the file atomically (a sibling temporary file renamed over
// it) where the new file can keep the old one's owner, group, mode, access list and other names;
// otherwise it rewrites the file in place under an exclusive lock, which readers wait for. Either
// way another process reading the file sees the old or the new content, never a torn one. The
// rest of the file is kept byte for byte. Lines end in CR LF; names and values are written in
// the system's code page (Convert::ToAnsi).
#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace MInfIniFileIO {

std::string ReadIniFile(const std::string& file_name, const std::string& section,
                        const std::string& key);
// The names of the section's keys, in the order of the file, each once (a repeated key as its
// first line spells it), from the section's first copy; none when the file or the section is
// missing.
std::vector<std::string> ReadIniKeys(const std::string& file_name, const std::string& section);
int16_t ReadIniInteger(const std::string& file_name, const std::string& section,
                       const std::string& key, int16_t lower_bound, int16_t default_value);
int32_t ReadIniLong(const std::string& file_name, const std::string& section,
                    const std::string& key, int32_t lower_bound, int32_t default_value);
bool ReadIniBoolean(const std::string& file_name, const std::string& section,
                    const std::string& key, bool default_value);
// The time of day of the value (or of default_text when the value is no valid date or time),
// with a zero date part; a default_text that is no valid time raises the type-mismatch error.
DateTime ReadIniTime(const std::string& file_name, const std::string& section,
                     const std::string& key, const std::string& default_text);
// Writes one value; raises RuntimeError 40000 when the file cannot be written, and for a section
// or key name that would not read back as itself (a line break, "=" in a key or "[" at its start,
// "]" in a section). Line breaks in the value become blanks. New files are created owner-only
// (0600): they hold job details and the settings' password.
bool WriteIniFile(const std::string& file_name, const std::string& section, const std::string& key,
                  const std::string& value);
// Writes several values of one section in one replacement of the file, as WriteIniFile writes
// each.
bool WriteIniValues(const std::string& file_name, const std::string& section,
                    const std::vector<std::pair<std::string, std::string>>& values);
// Removes the key's lines from the section (the whole lines with their line ends; every other
// byte of the file stays as it was), written as WriteIniFile writes. A missing file, section or
// key changes nothing. Raises RuntimeError 40000 when the file cannot be written.
bool DeleteIniKey(const std::string& file_name, const std::string& section, const std::string& key);
// One line of a file as the readers above see it, for checking a whole file.
struct IniLine {
    enum class Kind {
        Section, // "[name]": `section` is its name
        Key,     // "key=value" inside or outside a section
        Comment, // blank, or beginning with ";" or "#": never looked up
        Other,   // anything else: never read
    };
    Kind kind = Kind::Other;
    int number = 0;             // from 1
    std::string section;        // the section the line belongs to ("" before the first one)
    bool first_section = false; // the first section of its name: the one the readers use
    std::string key;
    std::string value;      // as ReadIniFile returns it
    size_t value_bytes = 0; // the value's length before it was cut to what is read
};
// Every line of the file, in order; false when it cannot be read (missing, not a regular file).
bool ReadIniLines(const std::string& file_name, std::vector<IniLine>& lines);

std::string CutAtNull(const std::string& text);
// There is no Windows directory here: always the empty text.
std::string FindInWindowsDir(const std::string& file_name);

} // namespace MInfIniFileIO
