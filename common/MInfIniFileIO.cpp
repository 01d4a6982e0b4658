// INI file access: single values read and written in place or by atomic replacement.
#include "common/MInfIniFileIO.h"

#include "common/Convert.h"
#include "common/Error.h"
#include "common/MInfCommon.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

using MInfCommon::EqualNoCase;

// Closes a descriptor when it goes out of scope.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

private:
    int fd_;
};

void Lock(int fd, int operation) {
    // A file system without locks (some network mounts) is read and written all the same.
    while (::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

// The whole content of an open file, read from its start.
bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buf[8192];
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false; // a partial read must never be written back as the whole file
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Only a regular file is read: a FIFO, a device or a folder reads as a missing file. The shared
// lock waits for a writer that rewrites the file in place.
bool ReadWholeFile(const std::string& path, std::string& out) {
    const int fd = MInfCommon::OpenRegularFile(path);
    if (fd < 0)
        return false;
    FdGuard guard(fd);
    Lock(fd, LOCK_SH);
    return ReadAll(fd, out);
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

// A value as the readers return it: without the blanks around it, cut to kMaxValueBytes (whole
// UTF-8 characters) and at a NUL.
std::string ValueOf(std::string_view raw) {
    std::string value(Trim(raw));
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

// Line breaks inside a value would start new lines, and so new keys, in the file.
std::string OneLine(const std::string& value) {
    std::string v = value;
    for (char& c : v)
        if (c == '\r' || c == '\n')
            c = ' ';
    return v;
}

// A name that would not read back as itself once written: a line break starts a new line, "="
// ends a key, "]" ends a section name, and a key line beginning with "[" reads as a section.
bool WritableName(std::string_view name, bool is_key) {
    if (name.find_first_of("\r\n") != std::string_view::npos)
        return false;
    if (is_key)
        return name.find('=') == std::string_view::npos && !Trim(name).starts_with('[');
    return name.find(']') == std::string_view::npos;
}

[[noreturn]] void WriteFailed(const std::string& file_name) {
    throw RuntimeError(40000, "WriteIniFile", "Cannot write the ini file: " + file_name);
}

// The file's text with the value set: in place of the key's old value, at the end of the
// section's lines, or in a new section at the end of the file.
std::string WithValue(const std::string& text, const std::string& section, const std::string& key,
                      const std::string& value) {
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
        out.append(value);
        out.append(text, l.start + l.length, std::string::npos);
    } else if (f.section) {
        const Line& l = lines[f.section_last];
        out.append(text, 0, l.next);
        if (l.next == text.size() && (text.empty() || text.back() != '\n'))
            out.append("\r\n");
        out.append(key).append("=").append(value).append("\r\n");
        out.append(text, l.next, std::string::npos);
    } else {
        out = text;
        if (!out.empty() && out.back() != '\n')
            out.append("\r\n");
        out.append("[").append(section).append("]\r\n");
        out.append(key).append("=").append(value).append("\r\n");
    }
    return out;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new sibling temporary file, or -1 when the folder takes no new file. Its name begins with
// the file's own, so deleting a job's files by their base name also takes one left by a crash.
int CreateSibling(const std::string& path, std::string& tmp) {
    tmp = path + ".XXXXXX";
    return ::mkostemp(tmp.data(), O_CLOEXEC);
}

enum class Outcome { Done, NotPossible, Failed };

// Creates a file that does not exist yet, owner-only: it may hold job details or the settings'
// password. NotPossible when another process has created it meanwhile.
Outcome CreateNew(const std::string& path, const std::string& text) {
    std::string tmp;
    const int fd = CreateSibling(path, tmp);
    if (fd < 0)
        return Outcome::Failed;
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text);
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            ::unlink(tmp.c_str());
            return Outcome::NotPossible;
        }
        // A dangling link is replaced by the new file; a file system that cannot refuse to
        // replace takes the plain rename.
        if (err != EEXIST && err != EINVAL && err != ENOSYS)
            ok = false;
        else if (::rename(tmp.c_str(), path.c_str()) != 0)
            ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Replaces the file by a new one with the same owner, group and mode, so that a reader sees
// the old or the new text and never a torn one. NotPossible where the new file could not be
// the same: another name of the file (a hard link) would be split from it, its access list
// would be lost, the folder takes no new file, or this user may not give it its owner and group.
Outcome ReplaceAtomically(const std::string& path, int old_fd, const struct stat& old,
                          const std::string& text) {
    if (old.st_nlink != 1)
        return Outcome::NotPossible;
    if (::fgetxattr(old_fd, "system.posix_acl_access", nullptr, 0) >= 0)
        return Outcome::NotPossible;
    std::string tmp;
    const int fd = CreateSibling(path, tmp);
    if (fd < 0)
        return Outcome::NotPossible;
    struct stat now {};
    bool same = ::fstat(fd, &now) == 0;
    if (same && (now.st_uid != old.st_uid || now.st_gid != old.st_gid))
        same = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    // After the owner: a change of owner clears the set-id bits.
    if (same)
        same = ::fchmod(fd, old.st_mode & 07777) == 0;
    if (!same) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Outcome::NotPossible;
    }
    bool ok = WriteAll(fd, text);
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Writes the new text into the file itself, under the exclusive lock that readers wait for.
// The room is reserved first, so a full disk leaves the old text whole.
Outcome RewriteInPlace(int fd, const struct stat& old, const std::string& text) {
    if (static_cast<off_t>(text.size()) > old.st_size) {
        const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(text.size()));
        if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL)
            return Outcome::Failed;
    }
    if (!WriteAll(fd, text) || ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
        return Outcome::Failed;
    return Outcome::Done;
}

} // namespace

std::string ReadIniFile(const std::string& file_name, const std::string& section,
                        const std::string& key) {
    std::string text;
    if (!ReadWholeFile(file_name, text))
        return {};
    const std::vector<Line> lines = SplitLines(text);
    const Found f = Locate(text, lines, Convert::ToAnsi(section), Convert::ToAnsi(key));
    if (!f.key)
        return {};
    const std::string_view line(text.data() + lines[f.key_line].start, lines[f.key_line].length);
    std::string_view k;
    size_t eq;
    KeyOf(line, k, eq);
    return ValueOf(line.substr(eq + 1));
}

bool ReadIniLines(const std::string& file_name, std::vector<IniLine>& out) {
    out.clear();
    std::string text;
    if (!ReadWholeFile(file_name, text))
        return false;
    const std::vector<Line> lines = SplitLines(text);
    std::vector<std::string> seen; // section names met so far
    std::string section;
    bool first = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line(text.data() + lines[i].start, lines[i].length);
        if (i == 0 && line.starts_with(kUtf8Bom))
            line.remove_prefix(kUtf8Bom.size());
        IniLine entry;
        entry.number = static_cast<int>(i) + 1;
        const std::string_view trimmed = Trim(line);
        std::string_view name;
        size_t eq;
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
            entry.kind = IniLine::Kind::Comment;
        } else if (SectionName(line, name)) {
            section = std::string(name);
            first = true;
            for (const std::string& earlier : seen)
                if (EqualNoCase(earlier, name))
                    first = false;
            seen.push_back(section);
            entry.kind = IniLine::Kind::Section;
        } else if (std::string_view key; KeyOf(line, key, eq)) {
            entry.kind = IniLine::Kind::Key;
            entry.key = std::string(key);
            entry.value = ValueOf(line.substr(eq + 1));
            entry.value_bytes = CutAtNull(std::string(Trim(line.substr(eq + 1)))).size();
        }
        entry.section = section;
        entry.first_section = first;
        out.push_back(std::move(entry));
    }
    return true;
}

std::vector<std::string> ReadIniKeys(const std::string& file_name, const std::string& section) {
    std::vector<std::string> keys;
    std::string text;
    if (!ReadWholeFile(file_name, text))
        return keys;
    const std::vector<Line> lines = SplitLines(text);
    const std::string wanted = Convert::ToAnsi(section);
    bool inside = false, seen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line(text.data() + lines[i].start, lines[i].length);
        if (i == 0 && line.starts_with(kUtf8Bom))
            line.remove_prefix(kUtf8Bom.size());
        std::string_view name;
        if (SectionName(line, name)) {
            if (seen)
                break; // the first matching section is the one used
            inside = seen = EqualNoCase(name, wanted);
            continue;
        }
        std::string_view key;
        size_t eq;
        if (!inside || !KeyOf(line, key, eq) || key.empty())
            continue;
        bool known = false;
        for (const std::string& k : keys)
            known = known || EqualNoCase(k, key);
        if (!known)
            keys.emplace_back(key);
    }
    return keys;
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

namespace {

// Replaces the file's text by what `change` makes of it (nullopt: nothing to change, the file is
// left untouched), atomically where possible, else in place under the exclusive lock. A missing
// file is created from the empty text, owner-only, unless `create` is false.
bool Rewrite(const std::string& file_name, bool create,
             const std::function<std::optional<std::string>(const std::string&)>& change) {
    // A symbolic link stays a link: the file it points to is the one written.
    std::string path = file_name;
    struct stat st {};
    if (::lstat(file_name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(file_name.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }

    // Each further round is taken only because another process created or replaced the file
    // in the meantime; the bound stops a runaway.
    for (int round = 0; round < 16; ++round) {
        if (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                WriteFailed(file_name);
            if (!create)
                return true;
            const std::optional<std::string> text = change({});
            if (!text)
                return true;
            const Outcome created = CreateNew(path, *text);
            if (created == Outcome::Done)
                return true;
            if (created == Outcome::Failed)
                WriteFailed(file_name);
            continue;
        }
        // A read-only file stays as it is, even for a user who could replace it.
        if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            WriteFailed(file_name);
        // Opened for writing even when it is to be replaced: only a user who may write the file
        // may change it.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            WriteFailed(file_name);
        }
        FdGuard guard(fd);
        // Writers take turns; one that waited must work on the file that is there now, not on
        // one that another writer has replaced meanwhile.
        Lock(fd, LOCK_EX);
        struct stat now {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            WriteFailed(file_name);
        if (::stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            continue;
        std::string text;
        if (!ReadAll(fd, text))
            WriteFailed(file_name);
        const std::optional<std::string> out = change(text);
        if (!out)
            return true;
        Outcome written = ReplaceAtomically(path, fd, st, *out);
        if (written == Outcome::NotPossible)
            written = RewriteInPlace(fd, st, *out);
        if (written != Outcome::Done)
            WriteFailed(file_name);
        return true;
    }
    WriteFailed(file_name);
}

// The file's text without the key's lines in the section (every one of them, so that no later
// duplicate comes to light), or nullopt when the section holds no such key. The other lines are
// kept byte for byte.
std::optional<std::string> WithoutKey(const std::string& text, std::string_view section,
                                      std::string_view key) {
    const std::vector<Line> lines = SplitLines(text);
    std::string out;
    bool removed = false;
    bool inside = false;
    bool seen = false; // the first matching section is the one used
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        std::string_view line(text.data() + l.start, l.length);
        if (i == 0 && line.starts_with(kUtf8Bom))
            line.remove_prefix(kUtf8Bom.size());
        std::string_view name;
        if (SectionName(line, name)) {
            inside = !seen && EqualNoCase(name, section);
            seen = seen || inside;
        } else if (inside) {
            std::string_view k;
            size_t eq;
            if (KeyOf(line, k, eq) && EqualNoCase(k, key)) {
                removed = true;
                continue;
            }
        }
        out.append(text, l.start, l.next - l.start);
    }
    if (!removed)
        return std::nullopt;
    return out;
}

} // namespace

bool WriteIniFile(const std::string& file_name, const std::string& section, const std::string& key,
                  const std::string& value) {
    // Names and values go to the file in the system's code page, as every text in files does.
    const std::string file_section = Convert::ToAnsi(section);
    const std::string file_key = Convert::ToAnsi(key);
    const std::string file_value = OneLine(Convert::ToAnsi(value));
    if (!WritableName(file_section, false) || !WritableName(file_key, true))
        WriteFailed(file_name);
    return Rewrite(file_name, true, [&](const std::string& text) {
        return std::optional<std::string>(WithValue(text, file_section, file_key, file_value));
    });
}

bool WriteIniValues(const std::string& file_name, const std::string& section,
                    const std::vector<std::pair<std::string, std::string>>& values) {
    const std::string file_section = Convert::ToAnsi(section);
    std::vector<std::pair<std::string, std::string>> file_values;
    for (const auto& [key, value] : values) {
        file_values.emplace_back(Convert::ToAnsi(key), OneLine(Convert::ToAnsi(value)));
        if (!WritableName(file_values.back().first, true))
            WriteFailed(file_name);
    }
    if (!WritableName(file_section, false))
        WriteFailed(file_name);
    return Rewrite(file_name, true, [&](const std::string& text) {
        std::string out = text;
        for (const auto& [key, value] : file_values)
            out = WithValue(out, file_section, key, value);
        return std::optional<std::string>(out);
    });
}

bool DeleteIniKey(const std::string& file_name, const std::string& section,
                  const std::string& key) {
    const std::string file_section = Convert::ToAnsi(section);
    const std::string file_key = Convert::ToAnsi(key);
    return Rewrite(file_name, false, [&](const std::string& text) {
        return WithoutKey(text, file_section, file_key);
    });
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
