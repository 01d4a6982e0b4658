// Stored copies of downloaded documents, their digests and their notes.
#include "lintor/core/journal/StoredCopy.h"

#include "common/MInfCommon.h"
#include "common/MInfIniFileIO.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StoredCopy {

namespace {

// WriteNote writes, and Noted reads, every key of a note under this one section.
const char* const kSection = "Document";

// For example, "spool/12-AB7.pdf" has its note in "spool/12-AB7.pdf.note".
std::string NoteOf(const std::string& stored) {
    return stored + ".note";
}

// Repeats until every byte is written, since write may take only part. EINTR is retried, while an
// error or a zero-byte write returns false.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Only the last folder level is made, so its parent must already exist. For example,
// "/srv/spool/12.pdf" makes "/srv/spool", and a bare name uses ".".
bool MakeFolder(const std::string& stored, std::string& why) {
    const size_t slash = stored.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : stored.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    why = "the spool folder cannot be made: " + folder + ": " + std::strerror(errno);
    return false;
}

bool WriteNote(const std::string& stored, const JournalRow& row, const std::string& sha256,
               std::string& why) {
    // All keys go through one call. Any exception from it is reported as the note not being
    // written.
    try {
        MInfIniFileIO::WriteIniValues(NoteOf(stored), kSection,
                                      {{"Ref", row.ref},
                                       {"Origin", row.origin},
                                       {"DocumentType", row.document_type},
                                       {"UserId", row.user_id},
                                       {"ProductId", row.product_id},
                                       {"SupplierRef", row.supplier_ref},
                                       {"ClientId", row.client_id},
                                       {"QueuedOn", row.queued_on},
                                       {"Printer", row.printer},
                                       {"Copies", std::to_string(row.copies)},
                                       {"Options", row.options},
                                       {"Sha256", sha256}});
    } catch (const std::exception&) {
        why = "the document's note cannot be written: " + NoteOf(stored);
        return false;
    }
    return true;
}

} // namespace

// For example, id 12 with ref "AB 7/x" keeps "AB7x" and gives "12-AB7x.pdf", while an empty ref
// gives "12.pdf". The kept characters contain no slash, and at most 64 of them are used.
std::string Name(int64_t id, const std::string& ref) {
    std::string name = std::to_string(id);
    std::string plain;
    for (char c : ref)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
            plain += c;
    if (!plain.empty())
        name += "-" + plain.substr(0, 64);
    return name + ".pdf";
}

std::optional<std::string> Digest(const std::string& stored, std::string& why) {
    const int fd = MInfCommon::OpenRegularFile(stored, false);
    if (fd < 0) {
        // ENOENT when access also no longer finds the path means the file is gone. ENOENT while
        // the path exists, or ELOOP, is reported as not a regular file.
        why = errno == ENOENT && ::access(stored.c_str(), F_OK) != 0
                  ? "it is gone"
                  : (errno == ENOENT || errno == ELOOP ? "it is not a regular file"
                                                       : std::string(std::strerror(errno)));
        return std::nullopt;
    }
    // The file is hashed in 64 KiB chunks, so memory stays bounded whatever the document's size.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer, n));
    }
    ::close(fd);
    // toHex yields lowercase hex, 64 characters for SHA-256. Intact compares it as text with the
    // recorded digest.
    return hash.result().toHex().toStdString();
}

bool Intact(const std::string& stored, const std::string& sha256, std::string& why) {
    std::string failure;
    const std::optional<std::string> digest = Digest(stored, failure);
    if (!digest) {
        why = "its stored copy " + stored + " " + failure;
        return false;
    }
    // An empty recorded digest, from a row made before digests were kept, skips the comparison.
    // Only the successful regular-file read counts.
    if (!sha256.empty() && *digest != sha256) {
        why = "its stored copy " + stored +
              " is not the document that was downloaded (its SHA-256 differs)";
        return false;
    }
    return true;
}

bool Keep(const std::string& downloaded, const std::string& stored, const JournalRow& row,
          std::string& sha256, std::string& why) {
    if (!MakeFolder(stored, why))
        return false;
    // rename moves the file without copying, which works only within one file system; a failure
    // such as EXDEV is reported with its reason.
    if (::rename(downloaded.c_str(), stored.c_str()) != 0) {
        why = "the document cannot be stored: " + stored + ": " + std::strerror(errno);
        return false;
    }
    ::chmod(stored.c_str(), 0600);
    std::string failure;
    // The digest is taken from the stored path after the move, so it describes the copy that is
    // kept.
    const std::optional<std::string> digest = Digest(stored, failure);
    if (!digest) {
        why = "the document cannot be stored: " + stored + ": " + failure;
        return false;
    }
    sha256 = *digest;
    // The note is written last. When it fails, the copy stays in place and the call still returns
    // false.
    return WriteNote(stored, row, sha256, why);
}

bool Copy(const std::string& from, const std::string& to, const JournalRow& row,
          std::string& sha256, std::string& why) {
    // The stored copy lies in the program's own spool folder: a link, FIFO or folder there is
    // none of its copies, so it is neither followed nor read.
    const int in = MInfCommon::OpenRegularFile(from, false);
    // `why` stays empty here, which callers read as there being no regular file to copy.
    if (in < 0)
        return false;
    if (!MakeFolder(to, why)) {
        ::close(in);
        return false;
    }
    // Owner-only, never through a link; a leftover of that name (a row removed long ago) goes.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int out = ::open(to.c_str(), flags, 0600);
    // O_EXCL makes open fail with EEXIST even when a link stands at `to`. unlink removes that
    // leftover itself, never a link's target, and the open is tried once more.
    if (out < 0 && errno == EEXIST && ::unlink(to.c_str()) == 0)
        out = ::open(to.c_str(), flags, 0600);
    if (out < 0) {
        why = "the document cannot be stored: " + to + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero read is the end of the file and a success. A negative read other than EINTR ends
        // the copy as a failure.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // On the disk before the journal says it is stored.
    ok = ok && ::fsync(out) == 0;
    // errno is saved before close can change it. It gives the reason when reading, writing or
    // fsync failed.
    const int error = errno;
    // close's result counts too, since a deferred write error can appear there.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    std::string failure;
    // The digest is read back from the written file rather than computed from the bytes that were
    // sent.
    const std::optional<std::string> digest = ok ? Digest(to, failure) : std::nullopt;
    if (!digest) {
        ::unlink(to.c_str());
        why = "the document cannot be stored: " + to + ": " +
              (ok ? failure : std::string(std::strerror(error)));
        return false;
    }
    sha256 = *digest;
    return WriteNote(to, row, sha256, why);
}

void Remove(const std::string& stored) {
    // An empty path means the row has no copy, so there is nothing to remove.
    if (stored.empty())
        return;
    ::unlink(stored.c_str());
    ::unlink(NoteOf(stored).c_str());
}

std::optional<JournalRow> Noted(const std::string& stored) {
    const std::string note = NoteOf(stored);
    const auto read = [&](const char* key) {
        return MInfIniFileIO::ReadIniFile(note, kSection, key);
    };
    JournalRow row;
    row.ref = read("Ref");
    // An empty Ref is taken as there being no note, whether the file is missing or its key is.
    if (row.ref.empty())
        return std::nullopt;
    row.origin = read("Origin");
    row.document_type = read("DocumentType");
    row.user_id = read("UserId");
    row.product_id = read("ProductId");
    row.supplier_ref = read("SupplierRef");
    row.client_id = read("ClientId");
    row.queued_on = read("QueuedOn");
    row.printer = read("Printer");
    // atoi gives 0 for a missing or non-numeric value, and max raises that to 1. For example, ""
    // gives 1 and "3" stays 3.
    row.copies = std::max(1, std::atoi(read("Copies").c_str()));
    row.options = read("Options");
    row.sha256 = read("Sha256");
    row.stored_path = stored;
    row.state = JournalState::Stored;
    return row;
}

std::vector<std::string> InFolder(const std::string& spool_dir) {
    std::vector<std::pair<int64_t, std::string>> found;
    DIR* dir = ::opendir(spool_dir.c_str());
    if (dir == nullptr)
        return {};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A name needs ".pdf" and at least one character before it, so ".pdf" alone is skipped.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".pdf") != 0)
            continue;
        const std::string path = MInfCommon::AddBackslash(spool_dir) + name;
        struct stat st {};
        // lstat leaves links, folders and other non-regular entries out of the list.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            found.emplace_back(static_cast<int64_t>(st.st_mtime), path);
    }
    ::closedir(dir);
    // The pairs sort by modification time first and then by path, so copies with equal times come
    // out in path order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [when, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

} // namespace StoredCopy
