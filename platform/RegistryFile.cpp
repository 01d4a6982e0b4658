// Reading and writing the registry file.
//
// Accepted text: UTF-8 with or without a byte-order mark, or UTF-16LE with its byte-order mark
// (what the registry editor exports); lines end in CR LF or LF. The first line that is not blank
// must be "Windows Registry Editor Version 5.00" (or "REGEDIT4"), else the file holds nothing.
//
// Values:
//   "text"             type 1; stored as the UTF-8 bytes followed by one NUL, the way the
//                      registry keeps a string. Inside the quotes \\ stands for \ and \" for ".
//   dword:0000000a     type 4; four bytes, least significant first.
//   hex:0a,0b          type 3; the bytes as listed.
//   hex(N):..          type N. For the string types 1, 2 and 7 in a "Version 5.00" file the bytes
//                      are UTF-16LE (as exported) and are stored converted to UTF-8; a terminating
//                      00,00 becomes one NUL, and a list without it stays without. An odd-length
//                      list, and every list in a REGEDIT4 file, is kept byte for byte.
//   -                  a deleted value: ignored.
// Only a hex list (hex: or hex(N):) may go on over several lines, each but the last ending in
// "\"; a "\" at the end of any other line is part of that line.
// Comments: a line whose first non-blank character is ";" is a comment; a key line or a value
// line may end in a comment, from a ";" after the closing "]" of the key or after the value's
// data (outside quotes) to the end of the line. A "\" inside a comment continues nothing.
// Sections "[-...]" (deleted keys) are ignored, and so are the values under a line that begins
// with "[" but is no key line. Key paths and value names match without regard to case; when a
// key or value appears twice, the later one counts (and the writer changes the later one).
// Only a regular file is read: a FIFO, a device or a folder reads as no file.
#include "platform/RegistryFile.h"

#include "common/Convert.h"
#include "common/Error.h"
#include "common/MInfCommon.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace RegistryFile {

namespace {

const char* const kHeader = "Windows Registry Editor Version 5.00";
const char* const kHeader4 = "REGEDIT4";
const char* const kClassesRoot = "HKEY_CLASSES_ROOT";

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(const uint8_t* p, size_t bytes) {
    std::string out;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t u = p[i] | (p[i + 1] << 8);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes) {
            const uint32_t lo = p[i + 2] | (p[i + 3] << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            u = 0xFFFD;
        AppendUtf8(out, u);
    }
    return out;
}

// The file's text as UTF-8 without a byte-order mark; nullopt when it cannot be read.
std::optional<std::string> LoadText(const std::string& file) {
    std::string raw;
    if (!MInfCommon::ReadRegularFile(file, raw))
        return std::nullopt;
    if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFF &&
        static_cast<uint8_t>(raw[1]) == 0xFE)
        return Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(raw.data()) + 2, raw.size() - 2);
    if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
        raw.erase(0, 3);
    return raw;
}

struct Line {
    std::string text;     // without its line end
    const char* end = ""; // "\r\n", "\n" or "" (a last line without one)
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = text.substr(pos);
            pos = text.size();
        } else {
            line.text = text.substr(pos, nl - pos);
            line.end = "\n";
            pos = nl + 1;
        }
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.end = *line.end ? "\r\n" : "\r";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string Trim(const std::string& s) {
    return std::string(Convert::TrimBlanks(s));
}

// A quoted text starting at s[pos] == '"'; pos ends after the closing quote. nullopt when the
// closing quote is missing.
std::optional<std::string> ParseQuoted(const std::string& s, size_t& pos) {
    std::string out;
    for (size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[++i];
        } else if (c == '"') {
            pos = i + 1;
            return out;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::vector<uint8_t>> ParseHexList(const std::string& s) {
    std::vector<uint8_t> bytes;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ',')) {
        item = Trim(item);
        if (item.empty())
            continue;
        if (item.size() > 2)
            return std::nullopt;
        int v = 0;
        for (char c : item) {
            const int d = HexDigit(c);
            if (d < 0)
                return std::nullopt;
            v = v * 16 + d;
        }
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

// The data after "=": a Value, or nullopt for a deleted or unreadable one.
std::optional<Value> ParseData(const std::string& data, bool unicode_file) {
    Value v;
    if (!data.empty() && data[0] == '"') {
        size_t pos = 0;
        const auto text = ParseQuoted(data, pos);
        if (!text || !Trim(data.substr(pos)).empty())
            return std::nullopt; // the caller has cut any comment off

        v.type = String;
        v.data.assign(text->begin(), text->end());
        v.data.push_back(0);
        return v;
    }
    const std::string lower = Lower(data);
    if (lower.rfind("dword:", 0) == 0) {
        const std::string digits = Trim(data.substr(6));
        if (digits.empty() || digits.size() > 8)
            return std::nullopt;
        uint32_t n = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0)
                return std::nullopt;
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v.type = DWord;
        for (int i = 0; i < 4; ++i)
            v.data.push_back(static_cast<uint8_t>((n >> (8 * i)) & 0xFF));
        return v;
    }
    size_t colon = std::string::npos;
    if (lower.rfind("hex:", 0) == 0) {
        v.type = Binary;
        colon = 3;
    } else if (lower.rfind("hex(", 0) == 0) {
        const size_t close = lower.find("):");
        if (close == std::string::npos || close == 4)
            return std::nullopt;
        uint32_t t = 0;
        for (size_t i = 4; i < close; ++i) {
            const int d = HexDigit(lower[i]);
            if (d < 0 || i - 4 >= 8)
                return std::nullopt;
            t = t * 16 + static_cast<uint32_t>(d);
        }
        v.type = t;
        colon = close + 1;
    } else {
        return std::nullopt;
    }
    auto bytes = ParseHexList(data.substr(colon + 1));
    if (!bytes)
        return std::nullopt;
    const bool text_type = v.type == String || v.type == ExpandString || v.type == 7;
    if (text_type && unicode_file && bytes->size() % 2 == 0) {
        const bool terminated =
            bytes->size() >= 2 && bytes->back() == 0 && (*bytes)[bytes->size() - 2] == 0;
        std::string utf8 = Utf16LeToUtf8(bytes->data(), bytes->size() - (terminated ? 2 : 0));
        v.data.assign(utf8.begin(), utf8.end());
        if (terminated)
            v.data.push_back(0);
    } else {
        v.data = std::move(*bytes);
    }
    return v;
}

// One logical value line: the name ("" for @) and the data text; nullopt when not a value line.
std::optional<std::pair<std::string, std::string>> SplitValueLine(const std::string& line) {
    if (line.empty())
        return std::nullopt;
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
        pos = 1;
    } else if (line[0] == '"') {
        const auto quoted = ParseQuoted(line, pos);
        if (!quoted)
            return std::nullopt;
        name = *quoted;
    } else {
        return std::nullopt;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '=')
        return std::nullopt;
    return std::make_pair(name, Trim(line.substr(pos + 1)));
}

bool IsHeader(const std::string& line) {
    const std::string t = Trim(line);
    return t == kHeader || t == kHeader4;
}

// The position of the ";" that starts a comment at the end of a value's data, outside any
// quoted text; npos when there is none.
size_t CommentStart(const std::string& text, size_t from) {
    bool quoted = false;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size())
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            return i;
    }
    return std::string::npos;
}

// "[path]" → path (without brackets), a comment after the "]" allowed; nullopt when the line
// is no key line. The path runs to the first "]" that only blanks or a comment follow, so a
// path may hold "]" and ";".
std::optional<std::string> SectionPath(const std::string& line) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return std::nullopt;
    for (size_t close = t.find(']', 1); close != std::string::npos;
         close = t.find(']', close + 1)) {
        const std::string rest = Trim(t.substr(close + 1));
        if (rest.empty() || rest.front() == ';')
            return t.substr(1, close - 1);
    }
    return std::nullopt;
}

// A line of text with any trailing comment cut off and blanks trimmed. Key lines are left
// whole (SectionPath reads their comment); comment lines become empty.
std::string WithoutComment(const std::string& line) {
    std::string t = Trim(line);
    if (t.empty() || t.front() == ';')
        return {};
    if (t.front() == '[')
        return t;
    size_t from = 0;
    if (t.front() == '"') {
        // The value's name is quoted and may hold ";".
        from = 1;
        for (; from < t.size(); ++from) {
            if (t[from] == '\\' && from + 1 < t.size())
                ++from;
            else if (t[from] == '"')
                break;
        }
    }
    const size_t comment = CommentStart(t, from + (from < t.size() ? 1 : 0));
    if (comment != std::string::npos)
        t = Trim(t.substr(0, comment));
    return t;
}

// True when a value line's data is a hex list, the only data that may go on over lines.
bool StartsHexValue(const std::string& text) {
    if (text.empty() || (text.front() != '@' && text.front() != '"'))
        return false;
    size_t pos = 0;
    if (text.front() == '"') {
        if (!ParseQuoted(text, pos))
            return false;
    } else {
        pos = 1;
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    if (pos >= text.size() || text[pos] != '=')
        return false;
    return Lower(Trim(text.substr(pos + 1))).rfind("hex", 0) == 0;
}

// Lines [first, last) of one logical line: a hex list goes on while its line ends in "\".
size_t LogicalLineEnd(const std::vector<Line>& lines, size_t first) {
    std::string t = WithoutComment(lines[first].text);
    size_t i = first + 1;
    if (!StartsHexValue(t))
        return i;
    while (!t.empty() && t.back() == '\\' && i < lines.size()) {
        t = WithoutComment(lines[i].text);
        ++i;
    }
    return i;
}

// The logical line's text: its lines without comments, a hex list's pieces joined.
std::string JoinLogical(const std::vector<Line>& lines, size_t first, size_t last) {
    std::string joined;
    for (size_t i = first; i < last; ++i) {
        std::string t = WithoutComment(lines[i].text);
        if (i + 1 < last && !t.empty() && t.back() == '\\')
            t.pop_back();
        joined += t;
    }
    return joined;
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

void MakeParentDirectories(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return;
    const std::string dir = file.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return;
    MakeParentDirectories(dir);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        PlatformError::Raise(PlatformError::FromErrno(errno));
}

void WriteAtomically(const std::string& file, const std::string& content) {
    MakeParentDirectories(file);
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    std::string temp = file + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        PlatformError::Raise(PlatformError::FromErrno(errno));
    size_t done = 0;
    int err = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (err == 0 && ::fchmod(fd, mode) != 0)
        err = errno;
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), file.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        PlatformError::Raise(PlatformError::FromErrno(err));
    }
}

} // namespace

std::string DefaultPath() {
    if (const char* env = std::getenv("LINTOR_REGISTRY"); env && *env)
        return env;
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && *h)
            home = h;
        else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
        config = home + "/.config";
    }
    return config + "/lintor/registry.reg";
}

std::optional<Value> Read(const std::string& file, const std::string& root,
                          const std::string& key_path, const std::string& value_name) {
    const auto text = LoadText(file);
    if (!text)
        return std::nullopt;
    const std::vector<Line> lines = SplitLines(*text);
    size_t i = 0;
    while (i < lines.size() && Trim(lines[i].text).empty())
        ++i;
    if (i >= lines.size() || !IsHeader(lines[i].text))
        return std::nullopt;
    const bool unicode_file = Trim(lines[i].text) == kHeader;
    ++i;

    const std::string wanted = Lower(root + "\\" + key_path);
    const std::string wanted_name = Lower(value_name);
    bool in_key = false;
    std::optional<Value> found;
    while (i < lines.size()) {
        const size_t end = LogicalLineEnd(lines, i);
        const std::string logical = JoinLogical(lines, i, end);
        i = end;
        if (logical.empty())
            continue;
        if (logical[0] == '[') {
            // A line that is no key line leaves its values with no key, never with the one
            // before.
            const auto section = SectionPath(logical);
            in_key = section && Lower(*section) == wanted;
            continue;
        }
        if (!in_key)
            continue;
        const auto nv = SplitValueLine(logical);
        if (!nv || Lower(nv->first) != wanted_name)
            continue;
        if (nv->second == "-") {
            found.reset();
            continue;
        }
        if (auto v = ParseData(nv->second, unicode_file))
            found = std::move(v);
    }
    return found;
}

void WriteDefaultStrings(const std::string& file_name,
                         const std::vector<std::pair<std::string, std::string>>& key_values) {
    // A symbolic link stays a link: the file it points to is the one written.
    std::string file = file_name;
    struct stat st {};
    if (::lstat(file_name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(file_name.c_str(), nullptr)) {
            file = real;
            std::free(real);
        }
    }
    std::vector<Line> lines;
    if (const auto text = LoadText(file))
        lines = SplitLines(*text);
    else if (::access(file.c_str(), F_OK) == 0)
        PlatformError::Raise(PlatformError::FromErrno(EACCES)); // there, but not readable

    // Keep the file's header and line ends; a missing or foreign header gets ours in front.
    size_t first = 0;
    while (first < lines.size() && Trim(lines[first].text).empty())
        ++first;
    if (first >= lines.size() || !IsHeader(lines[first].text)) {
        lines.insert(lines.begin(), {Line{kHeader, "\r\n"}, Line{"", "\r\n"}});
        first = 0;
    }
    const char* eol = *lines[first].end ? lines[first].end : "\r\n";
    if (!*lines.back().end)
        lines.back().end = eol;

    for (const auto& [key, value] : key_values) {
        const std::string wanted = Lower(std::string(kClassesRoot) + "\\" + key);
        const Line new_line{"@=\"" + Escape(value) + "\"", eol};
        // The last section of the key is the one that counts when reading.
        std::optional<size_t> section_at;
        for (size_t i = first + 1; i < lines.size(); i = LogicalLineEnd(lines, i)) {
            const auto section = SectionPath(JoinLogical(lines, i, LogicalLineEnd(lines, i)));
            if (section && Lower(*section) == wanted)
                section_at = i;
        }
        if (!section_at) {
            if (!Trim(lines.back().text).empty())
                lines.push_back(Line{"", eol});
            lines.push_back(Line{"[" + std::string(kClassesRoot) + "\\" + key + "]", eol});
            lines.push_back(new_line);
            lines.push_back(Line{"", eol});
            continue;
        }
        // Drop every default value of the section, then put the new one first.
        size_t i = *section_at + 1;
        while (i < lines.size()) {
            const size_t end = LogicalLineEnd(lines, i);
            const std::string logical = JoinLogical(lines, i, end);
            if (!logical.empty() && logical.front() == '[')
                break;
            const auto nv = SplitValueLine(logical);
            if (nv && nv->first.empty()) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
                            lines.begin() + static_cast<std::ptrdiff_t>(end));
                continue;
            }
            i = end;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*section_at + 1), new_line);
    }

    std::string content;
    for (const Line& l : lines)
        content += l.text + l.end;
    WriteAtomically(file, content);
}

} // namespace RegistryFile
