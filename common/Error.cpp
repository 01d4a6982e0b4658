/*
 * Provides the RuntimeError constructor, the platform error texts and the program-wide name and
 * title. Make builds a RuntimeError whose source is the program name and whose text comes from
 * Text, and Raise throws it. The program name and application title live in function-local
 * statics. AppTitle falls back to the name while no title is set. FromErrno turns errno values
 * from file calls into the file error numbers that Text describes.
 */
#include "common/Error.h"

#include <cerrno>

// The base class is built before the members, so it copies description_ before the member moves
// from it. what() and description therefore hold the same text.
RuntimeError::RuntimeError(int32_t number_, std::string source_, std::string description_)
    : std::runtime_error(description_), number(number_), source(std::move(source_)),
      description(std::move(description_)) {}

namespace {
// A function-local static is constructed on its first call, so the name can be used from other
// files' static initializers.
std::string& ProgramNameStorage() {
    static std::string name = "Lintor";
    return name;
}
std::string& AppTitleStorage() {
    static std::string title;
    return title;
}
} // namespace

void SetProgramName(const std::string& name) {
    ProgramNameStorage() = name;
}
const std::string& ProgramName() {
    return ProgramNameStorage();
}

void SetAppTitle(const std::string& title) {
    AppTitleStorage() = title;
}
const std::string& AppTitle() {
    const std::string& title = AppTitleStorage();
    // An empty title counts as unset, and the program name is returned in its place.
    return title.empty() ? ProgramName() : title;
}

namespace PlatformError {

std::string Text(int32_t number) {
    switch (number) {
    case InvalidCall:
        return "Invalid procedure call or argument";
    case Overflow:
        return "Overflow";
    case 7:
        return "Out of memory";
    case SubscriptOutOfRange:
        return "Subscript out of range";
    case 11:
        return "Division by zero";
    case TypeMismatch:
        return "Type mismatch";
    case BadFileName:
        return "Bad file name or number";
    case FileNotFound:
        return "File not found";
    case 54:
        return "Bad file mode";
    case 55:
        return "File already open";
    case 57:
        return "Device I/O error";
    case FileAlreadyExists:
        return "File already exists";
    case 61:
        return "Disk full";
    case 62:
        return "Input past end of file";
    case 67:
        return "Too many files";
    case 70:
        return "Permission denied";
    case 71:
        return "Disk not ready";
    case 74:
        return "Can't rename with different drive";
    case PathFileAccess:
        return "Path/File access error";
    case 76:
        return "Path not found";
    case NoConversationPartner:
        return "No foreign application responded to a DDE initiate";
    case PartnerRefused:
        return "Foreign application won't perform DDE method or operation";
    case PartnerTimeout:
        return "Timeout occurred while waiting for DDE response";
    default:
        // Any number without a case here gets this generic text.
        return "Application-defined or object-defined error";
    }
}

RuntimeError Make(int32_t number) {
    // The source is ProgramName(), not AppTitle().
    return RuntimeError(number, ProgramName(), Text(number));
}

RuntimeError Make(int32_t number, const std::string& description) {
    return RuntimeError(number, ProgramName(), description);
}

void Raise(int32_t number) {
    throw Make(number);
}

void Raise(int32_t number, const std::string& description) {
    throw Make(number, description);
}

int32_t FromErrno(int err) {
    switch (err) {
    case ENOENT:
        return FileNotFound;
    case EEXIST:
        return FileAlreadyExists;
    case ENAMETOOLONG:
    case EINVAL:
        return BadFileName;
    case ENOSPC:
        return 61;
    case EMFILE:
    case ENFILE:
        return 67;
    case EACCES:
    case EPERM:
        return 70;
    case ENOTDIR:
        return 76;
    case EIO:
        return 57;
    default:
        // Any errno not listed above, such as EBUSY, falls back to the general path/file access
        // error 75.
        return PathFileAccess;
    }
}

} // namespace PlatformError
