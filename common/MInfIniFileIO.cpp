#include "MInfIniFileIO.h"

#include "Convert.h"
#include "Error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace MInfIniFileIO {

namespace {

constexpr size_t kMaxValueBytes = 254;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false; // a partial read must never be written back as the whole file
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

// One line of the file: where it starts, its length without the line end.
struct Line {
    size_t start;
    size_t length;
    size_t next; // start of the following line
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        size_t len = end - pos;
        if (len > 0 && text[pos + len - 1] == '\r')
            --len;
        const size_t next = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back({pos, len, next});
        pos = next;
    }
    return lines;
}

// The section name of a "[name]" line, or nullopt-like empty view with ok=false.
bool SectionName(std::string_view line, std::string_view& name) {
    const std::string_view t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    const size_t close = t.find(']');
    if (close == std::string_view::npos)
        return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

bool KeyOf(std::string_view line, std::string_view& key, size_t& eq) {
    eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = Trim(line.substr(0, eq));
    return true;
}

// Position of the key's line and of the section's end in the file.
struct Found {
    bool section = false;
    bool key = false;
    size_t key_line = 0;     // index of the key's line
    size_t section_last = 0; // index of the section's last non-blank line
};

Found Locate(const std::string& text, const std::vector<Line>& lines, std::string_view section,
             std::string_view key) {
    Found f;
    bool inside = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line(text.data() + lines[i].start, lines[i].length);
        if (i == 0 && line.starts_with(kUtf8Bom))
            line.remove_prefix(kUtf8Bom.size()); // files saved by some editors begin with a BOM
        std::string_view name;
        if (SectionName(line, name)) {
            if (f.section)
                break; // the first matching section is the one used
            inside = EqualNoCase(name, section);
            if (inside) {
                f.section = true;
                f.section_last = i;
            }
            continue;
        }
        if (!inside)
            continue;
        if (!Trim(line).empty())
            f.section_last = i;
        std::string_view k;
        size_t eq;
        if (KeyOf(line, k, eq) && EqualNoCase(k, key)) {
            f.key = true;
            f.key_line = i;
            return f;
        }
    }
    return f;
}

// Line breaks inside a value would start new lines, and so new keys, in the file.
std::string OneLine(const std::string& value) {
    std::string v = value;
    for (char& c : v)
        if (c == '\r' || c == '\n')
            c = ' ';
    return v;
}

[[noreturn]] void WriteFailed(const std::string& file_name) {
    throw RuntimeError(40000, "WriteIniFile", "Cannot write the ini file: " + file_name);
}

} // namespace

std::string ReadIniFile(const std::string& file_name, const std::string& section,
                        const std::string& key) {
    std::string text;
    if (!ReadWholeFile(file_name, text))
        return {};
    const std::vector<Line> lines = SplitLines(text);
    const Found f = Locate(text, lines, section, key);
    if (!f.key)
        return {};
    const std::string_view line(text.data() + lines[f.key_line].start, lines[f.key_line].length);
    std::string_view k;
    size_t eq;
    KeyOf(line, k, eq);
    std::string value(Trim(line.substr(eq + 1)));
    if (value.size() > kMaxValueBytes) {
        size_t cut = kMaxValueBytes;
        // Keep whole UTF-8 characters.
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            --cut;
        value.resize(cut);
    }
    value = CutAtNull(value);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return value;
}

int16_t ReadIniInteger(const std::string& file_name, const std::string& section,
                       const std::string& key, int16_t lower_bound, int16_t default_value) {
    const auto n = Convert::ParseNumber(ReadIniFile(file_name, section, key));
    if (!n)
        return default_value;
    const int16_t v = Convert::ToInt16(*n);
    return v < lower_bound ? lower_bound : v;
}

int32_t ReadIniLong(const std::string& file_name, const std::string& section,
                    const std::string& key, int32_t lower_bound, int32_t default_value) {
    const auto n = Convert::ParseNumber(ReadIniFile(file_name, section, key));
    if (!n)
        return default_value;
    const int32_t v = Convert::ToInt32(*n);
    return v < lower_bound ? lower_bound : v;
}

bool ReadIniBoolean(const std::string& file_name, const std::string& section,
                    const std::string& key, bool default_value) {
    std::string text = ReadIniFile(file_name, section, key);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (text.find("true") != std::string::npos)
        return true;
    if (text.find("false") != std::string::npos)
        return false;
    return default_value;
}

bool WriteIniFile(const std::string& file_name, const std::string& section, const std::string& key,
                  const std::string& value) {
    // A symbolic link stays a link: the file it points to is the one replaced.
    std::string path = file_name;
    struct stat st {};
    if (::lstat(file_name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(file_name.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }

    std::string text;
    mode_t mode = 0600;
    bool existed = false;
    if (::stat(path.c_str(), &st) == 0) {
        // A read-only file stays as it is, and so does one this user may not write: renaming
        // over it would otherwise succeed wherever the folder is writable.
        if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::access(path.c_str(), W_OK) != 0)
            WriteFailed(file_name);
        mode = st.st_mode & 07777;
        existed = true;
        if (!ReadWholeFile(path, text))
            WriteFailed(file_name);
    } else if (errno != ENOENT) {
        WriteFailed(file_name);
    }

    const std::string entry_value = OneLine(value);
    const std::vector<Line> lines = SplitLines(text);
    const Found f = Locate(text, lines, section, key);
    std::string out;
    out.reserve(text.size() + key.size() + value.size() + section.size() + 8);
    if (f.key) {
        const Line& l = lines[f.key_line];
        const std::string_view line(text.data() + l.start, l.length);
        const size_t eq = line.find('=');
        out.append(text, 0, l.start);
        out.append(line.substr(0, eq + 1));
        out.append(entry_value);
        out.append(text, l.start + l.length, std::string::npos);
    } else if (f.section) {
        const Line& l = lines[f.section_last];
        out.append(text, 0, l.next);
        if (l.next == text.size() && (text.empty() || text.back() != '\n'))
            out.append("\r\n");
        out.append(key).append("=").append(entry_value).append("\r\n");
        out.append(text, l.next, std::string::npos);
    } else {
        out = text;
        if (!out.empty() && out.back() != '\n')
            out.append("\r\n");
        out.append("[").append(section).append("]\r\n");
        out.append(key).append("=").append(entry_value).append("\r\n");
    }

    // The temporary file's name begins with the file's own, so deleting a job's files by their
    // base name also takes a temporary file left by a crash.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        WriteFailed(file_name);
    bool ok = ::fchmod(fd, mode) == 0;
    if (ok && existed && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
        (void)!::fchown(fd, st.st_uid, st.st_gid); // keeps the owner where allowed (root)
    size_t done = 0;
    while (ok && done < out.size()) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        WriteFailed(file_name);
    }
    return true;
}

std::string CutAtNull(const std::string& text) {
    const size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

std::string FindInWindowsDir(const std::string&) {
    return {};
}

} // namespace MInfIniFileIO

namespace MInfIniFileIO {
DateTime ReadIniTime(const std::string& file_name, const std::string& section,
                     const std::string& key, const std::string& default_text) {
    if (const auto value = DateTime::Parse(ReadIniFile(file_name, section, key)))
        return value->TimeOfDay();
    const auto fallback = DateTime::Parse(default_text);
    if (!fallback)
        PlatformError::Raise(PlatformError::TypeMismatch);
    return fallback->TimeOfDay();
}
} // namespace MInfIniFileIO
