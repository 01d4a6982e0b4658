#include "platform/MInfRegistry.h"

#include "common/Error.h"
#include "common/MInfCommon.h"
#include "platform/RegistryFile.h"

#include <cstdio>
#include <vector>

namespace MInfRegistry {

namespace {
// Result codes of the registry calls that the reader tells apart.
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kMoreData = 234;
// The reader's buffer: values longer than this are reported as absent.
constexpr size_t kBufferSize = 1024;

const char* const kDocumentClass = "AcroExch.Document";
const char* const kCurVer = "AcroExch.Document\\CurVer";
const char* const kVersion7 = "AcroExch.Document.7";
const char* const kServer = "\\protocol\\StdFileEditing\\server";
const char* const kReadCommand = "\\shell\\Read\\command";

// The default value of a key below HKEY_CLASSES_ROOT; empty when absent or not a string.
std::string ReadDefault(const std::string& key_path) {
    std::string value;
    if (!RegReadValue(HKEY_CLASSES_ROOT, key_path, "", value))
        return {};
    return value;
}

std::string CurrentClass() {
    std::string name = ReadDefault(kCurVer);
    return name.empty() ? std::string(kDocumentClass) : name;
}

// A registered path or command made into a plain executable path: the document placeholder
// and what precedes it ("... \"%1\"") cut off, enclosing quotes dropped, and nothing left when
// no file exists there.
std::string CleanCandidate(std::string value) {
    const size_t percent = value.find('%');
    if (percent != std::string::npos) {
        // Keep what precedes the blank and the quote in front of the placeholder. A placeholder
        // within the first three characters leaves nothing to keep.
        const size_t keep = percent + 1 >= 3 ? percent + 1 - 3 : 0;
        value = value.substr(0, keep);
    }
    if (!value.empty() && value.front() == '"')
        value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
    if (!value.empty() && !MInfCommon::FileExists(value))
        value.clear();
    return value;
}
} // namespace

bool IsValidKeyPath(const std::string& key_path) {
    if (!key_path.empty() && (key_path.front() == '\\' || key_path.back() == '\\'))
        return false;
    return key_path.find("\\\\") == std::string::npos;
}

void RegCheckResult(int32_t code) {
    if (code != 0)
        PlatformError::Raise(PlatformError::InvalidCall);
}

bool RegReadValue(const std::string& root, const std::string& key_path,
                  const std::string& value_name, std::string& value) {
    if (!IsValidKeyPath(key_path))
        return false;
    try {
        // The registry file is only ever read: looking a value up must not need the right to
        // change it.
        const auto stored =
            RegistryFile::Read(RegistryFile::DefaultPath(), root, key_path, value_name);
        RegCheckResult(stored ? 0 : kFileNotFound);
        RegCheckResult(stored->data.size() > kBufferSize ? kMoreData : 0);

        std::vector<char> buffer(kBufferSize, '\0');
        const size_t n = stored->data.size();
        std::copy(stored->data.begin(), stored->data.end(), buffer.begin());
        // A value with no data has no last character to look at.
        if (n == 0)
            PlatformError::Raise(PlatformError::InvalidCall);
        // The terminating NUL, when stored, is not part of the text.
        const std::string text(buffer.data(), buffer[n - 1] != '\0' ? n : n - 1);

        std::string result;
        if (stored->type == RegistryFile::String) {
            result = text;
        } else if (stored->type == RegistryFile::DWord) {
            result = "&h";
            for (size_t i = text.size(); i-- > 0;) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(text[i]));
                result += digits;
            }
        }
        value = result;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string FindAcrobatForPagrin() {
    const std::string cls = CurrentClass();
    std::string path = ReadDefault(cls + kServer);
    if (path.empty())
        path = ReadDefault(std::string(kVersion7) + kServer);
    return path;
}

std::string FindAcrobatForLintor() {
    const std::string cls = CurrentClass();
    const std::string candidates[] = {cls + kServer, cls + kReadCommand,
                                      std::string(kVersion7) + kServer,
                                      std::string(kVersion7) + kReadCommand};
    for (const std::string& key : candidates) {
        const std::string path = CleanCandidate(ReadDefault(key));
        if (!path.empty())
            return path;
    }
    return {};
}

} // namespace MInfRegistry
