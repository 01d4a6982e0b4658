// The simulator's queue on disk: reading and writing the manifest and the accounts file.
#include "tesim/Manifest.h"

#include "common/MInfCommon.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tesim {

// Listed in the order of the Field enumerators, so kFieldNames[kStatus] is "Status"; FieldIndex
// and ManifestText rely on that order.
const std::array<const char*, kFieldCount> kFieldNames = {
    "DocumentRef",    "DocumentType",    "ContentType", "BusinessDomain", "SupplierId",
    "IntermediaryId", "ProductId",       "TransRef",    "TransCurrency",  "TransAmt",
    "SupplierRef",    "IntermediaryRef", "ClientId",    "UserId",         "QueuedOn",
    "DownloadedOn",   "Status"};

namespace {

// Not a field: LoadManifest gives this column the index kFieldCount, one past the last field.
constexpr const char* kFileColumn = "File";

std::string ReadInput(const std::string& path) {
    std::string text;
    if (!MInfCommon::ReadRegularFile(path, text))
        throw FileFormatError(path + ": cannot read the file: " + std::strerror(errno));
    return text;
}

// The file's lines without their line ends (LF or CR LF), numbered from 1.
std::vector<std::pair<int, std::string>> Lines(const std::string& text) {
    std::vector<std::pair<int, std::string>> lines;
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.emplace_back(++number, std::move(line));
        start = end + 1;
    }
    return lines;
}

// Only a "#" as the very first character makes a comment, and a line holding only blanks is not
// skipped.
bool Skipped(const std::string& line) {
    return line.empty() || line[0] == '#';
}

std::vector<std::string> SplitTabs(const std::string& line) {
    // Always yields at least one part and one more per tab, so "a\t\tb" gives a, an empty part and
    // b, and a trailing tab adds an empty last part.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        parts.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

// \t, \n, \r and \\ stand for their characters; any other backslash stays as it is, so a
// reference written with backslashes needs no doubling.
std::string Unescape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash pair is consumed as a whole, so backslash, backslash, t becomes a backslash
        // followed by t, not a tab. A lone backslash at the end is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            const char* replacement = next == 't'    ? "\t"
                                      : next == 'n'  ? "\n"
                                      : next == 'r'  ? "\r"
                                      : next == '\\' ? "\\"
                                                     : nullptr;
            if (replacement != nullptr) {
                out += replacement;
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

// The inverse of Unescape: because every backslash is doubled, Unescape(Escape(s)) gives s back
// for any s, even one holding a backslash followed by t as two characters.
std::string Escape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Where(const std::string& path, int line) {
    return path + ":" + std::to_string(line) + ": ";
}

} // namespace

int FieldIndex(std::string_view name) {
    for (int i = 0; i < kFieldCount; ++i)
        if (name == kFieldNames[i])
            return i;
    return -1;
}

bool IsXmlSafeText(std::string_view text) {
    size_t i = 0;
    // Decodes UTF-8 one sequence at a time. In ASCII it refuses the controls below 0x20 other than
    // tab, LF and CR, and it refuses DEL (0x7F).
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            if (c == 0x7F)
                return false;
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t code = 0;
        // The lead byte fixes the sequence length. A continuation byte (0x80 to 0xBF), or a byte
        // from 0xF8 up, in lead position falls through to the refusal below.
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // All the extra bytes must lie inside the text: a lead byte 0xC3 as the last byte, with i
        // + 1 equal to the size, is refused.
        if (i + extra >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates, beyond Unicode, and the two non-characters XML excludes.
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // Example: C0 80 decodes to 0, below the minimum 0x80 for two bytes, so this overlong NUL
        // is refused; F4 90 80 80 decodes to 0x110000 and is refused as beyond Unicode.
        if (code < kMin[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
            code == 0xFFFE || code == 0xFFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

std::vector<Document> LoadManifest(const std::string& manifest_path) {
    const std::string text = ReadInput(manifest_path);
    // Empty when the manifest path names no folder, so a relative File then resolves against the
    // working folder.
    const std::filesystem::path folder = std::filesystem::path(manifest_path).parent_path();

    std::vector<int> columns; // field index per column; kFieldCount for File
    bool have_header = false;
    std::vector<Document> documents;
    std::set<std::string> refs;
    for (const auto& [number, line] : Lines(text)) {
        if (Skipped(line))
            continue;
        const std::vector<std::string> parts = SplitTabs(line);
        if (!have_header) {
            std::set<int> seen;
            for (const std::string& name : parts) {
                // Column names match exactly. File maps to kFieldCount, so one std::set catches a
                // repeated File as well as a repeated field.
                const int index = name == kFileColumn ? kFieldCount : FieldIndex(name);
                if (index < 0)
                    throw FileFormatError(Where(manifest_path, number) + "unknown column '" + name +
                                          "'");
                if (!seen.insert(index).second)
                    throw FileFormatError(Where(manifest_path, number) + "column '" + name +
                                          "' appears twice");
                columns.push_back(index);
            }
            if (!seen.count(kFieldCount) || !seen.count(kDocumentRef))
                throw FileFormatError(Where(manifest_path, number) +
                                      "the header needs the columns File and DocumentRef");
            have_header = true;
            continue;
        }
        // Rows need exactly as many values as the header has columns, so a stray trailing tab
        // makes one value too many.
        if (parts.size() != columns.size())
            throw FileFormatError(Where(manifest_path, number) + "expected " +
                                  std::to_string(columns.size()) + " tab-separated values, found " +
                                  std::to_string(parts.size()));
        Document doc;
        for (size_t c = 0; c < parts.size(); ++c) {
            // Escapes are resolved before the check, so the two characters backslash and n yield
            // an LF, which the check allows.
            std::string value = Unescape(parts[c]);
            if (!IsXmlSafeText(value))
                throw FileFormatError(Where(manifest_path, number) + "the value in column " +
                                      std::to_string(c + 1) +
                                      " is not UTF-8 text without control characters");
            // Fields whose column the header leaves out stay empty.
            if (columns[c] == kFieldCount)
                doc.file = std::move(value);
            else
                doc.fields[columns[c]] = std::move(value);
        }
        if (doc[kDocumentRef].empty())
            throw FileFormatError(Where(manifest_path, number) + "the DocumentRef is empty");
        // Uniqueness compares the unescaped text exactly, letter case included.
        if (!refs.insert(doc[kDocumentRef]).second)
            throw FileFormatError(Where(manifest_path, number) + "the DocumentRef '" +
                                  doc[kDocumentRef] + "' appears twice");
        if (doc.file.empty())
            throw FileFormatError(Where(manifest_path, number) + "the File is empty");
        const std::filesystem::path file(doc.file);
        // An absolute File is kept and a relative one is joined to the manifest's folder:
        // "docs/m.tsv" with "a.pdf" gives "docs/a.pdf".
        doc.path = (file.is_absolute() ? file : folder / file).string();
        std::error_code ec;
        // The error code is swallowed, so a path that cannot be examined counts as no regular
        // file. A symbolic link to a regular file passes, because is_regular_file follows it. The
        // check is made only at load time.
        if (!std::filesystem::is_regular_file(doc.path, ec))
            throw FileFormatError(Where(manifest_path, number) + "no regular file at '" + doc.path +
                                  "'");
        documents.push_back(std::move(doc));
    }
    // A file of only comments and empty lines throws; a header with no rows gives an empty queue.
    if (!have_header)
        throw FileFormatError(manifest_path + ": the manifest has no header line");
    return documents;
}

std::string ManifestText(const std::vector<Document>& documents) {
    // Every column is written, File first and then the fields in enum order, with the values
    // escaped, so LoadManifest can read the text back; path is not written.
    std::string text = "# te-sim manifest: one document a line, values separated by one tab\n";
    text += kFileColumn;
    for (const char* name : kFieldNames)
        text += std::string("\t") + name;
    text += '\n';
    for (const Document& doc : documents) {
        text += Escape(doc.file);
        for (const std::string& value : doc.fields)
            text += '\t' + Escape(value);
        text += '\n';
    }
    return text;
}

std::vector<Account> LoadAccounts(const std::string& accounts_path) {
    const std::string text = ReadInput(accounts_path);
    std::vector<Account> accounts;
    std::set<std::string> ids;
    for (const auto& [number, line] : Lines(text)) {
        if (Skipped(line))
            continue;
        std::vector<std::string> parts = SplitTabs(line);
        // Exactly three values are needed. The password and user id may be empty; only the login
        // id must be non-empty and unique.
        if (parts.size() != 3)
            throw FileFormatError(Where(accounts_path, number) +
                                  "expected login id, password and user id separated by tabs");
        for (std::string& part : parts) {
            part = Unescape(part);
            if (!IsXmlSafeText(part))
                throw FileFormatError(Where(accounts_path, number) +
                                      "a value is not UTF-8 text without control characters");
        }
        if (parts[0].empty())
            throw FileFormatError(Where(accounts_path, number) + "the login id is empty");
        if (!ids.insert(parts[0]).second)
            throw FileFormatError(Where(accounts_path, number) + "the login id '" + parts[0] +
                                  "' appears twice");
        accounts.push_back(Account{parts[0], parts[1], parts[2]});
    }
    return accounts;
}

std::string AccountsText(const std::vector<Account>& accounts) {
    // No header line is written, and LoadAccounts skips the leading comment when it reads the text
    // back.
    std::string text = "# te-sim accounts: login id, password and user id, separated by one tab\n";
    for (const Account& a : accounts)
        text += Escape(a.login_id) + '\t' + Escape(a.password) + '\t' + Escape(a.user_id) + '\n';
    return text;
}

void WriteFileAtomic(const std::string& path, std::string_view content) {
    // The temporary name adds the process id, so two processes writing the same path use different
    // files. A leftover with the same id is unlinked first so that O_EXCL can create the file
    // anew.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // O_NOFOLLOW and O_EXCL make the open fail rather than write through a link or into an
    // existing file at the temporary name. The umask can still narrow mode 0600.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(temp + ": cannot create: " + std::strerror(errno));
    size_t done = 0;
    // write may store fewer bytes than asked, so it loops. EINTR is retried, and a result of 0 is
    // treated as an error that removes the temporary file.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::runtime_error(temp + ": cannot write: " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    // A failed close is reported too. rename replaces path in one step, so readers see either the
    // old content or the new. On failure errno is kept before unlink can change it, the temporary
    // file is removed, and path is left as it was.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error(path + ": cannot write: " + std::strerror(err));
    }
}

} // namespace tesim
