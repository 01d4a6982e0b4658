// The simulator's queue on disk: the manifest (one line per document: its PDF file and the 17
// fields of its list entry, tab-separated) and the accounts file.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tesim {

// The fields of a document entry, in the order the list response gives them.
enum Field {
    kDocumentRef,
    kDocumentType,
    kContentType,
    kBusinessDomain,
    kSupplierId,
    kIntermediaryId,
    kProductId,
    kTransRef,
    kTransCurrency,
    kTransAmt,
    kSupplierRef,
    kIntermediaryRef,
    kClientId,
    kUserId,
    kQueuedOn,
    kDownloadedOn,
    kStatus,
    kFieldCount
};

// The element name of each field ("DocumentRef", ...).
extern const std::array<const char*, kFieldCount> kFieldNames;

// The field of an element name (exact letter case); -1 for none.
int FieldIndex(std::string_view name);

struct Document {
    std::array<std::string, kFieldCount> fields;
    std::string file; // the PDF's path as the manifest names it (relative to the manifest's folder)
    std::string path; // the same made usable: absolute, or relative to the working folder

    const std::string& operator[](Field f) const { return fields[f]; }
    std::string& operator[](Field f) { return fields[f]; }
};

struct Account {
    std::string login_id;
    std::string password;
    std::string user_id;
};

// A manifest or accounts file that cannot be used: the message names the file and line.
class FileFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a manifest. The first line that is neither empty nor a comment ("#") names the columns:
// "File" and "DocumentRef" are required, the other fields may be left out (they are then empty)
// and the columns may stand in any order. Values may hold the escapes \t, \n, \r and \\. Every
// DocumentRef must be present and unique, every File a regular file, every value UTF-8 text
// without control characters.
std::vector<Document> LoadManifest(const std::string& manifest_path);

// The manifest text of the documents (all columns, header first).
std::string ManifestText(const std::vector<Document>& documents);

// Reads an accounts file: one account a line, login id, password and user id separated by tabs;
// empty lines and lines beginning with "#" are skipped. Login ids must be unique.
std::vector<Account> LoadAccounts(const std::string& accounts_path);

// The accounts file text of the accounts.
std::string AccountsText(const std::vector<Account>& accounts);

// Writes a file owner-only (0600) through a sibling temporary file renamed over it; throws
// std::runtime_error when it cannot.
void WriteFileAtomic(const std::string& path, std::string_view content);

// True when the text is valid UTF-8 without control characters other than tab, CR and LF, so
// it can stand in an XML document.
bool IsXmlSafeText(std::string_view text);

} // namespace tesim
