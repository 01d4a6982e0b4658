// The run-time error that every failing operation raises, and the platform's own error numbers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A failure raised out of the running procedure: number, source and description. The nearest
// caller with a handler catches it and usually records it in a CError.
class RuntimeError : public std::runtime_error {
public:
    RuntimeError(int32_t number, std::string source, std::string description);

    int32_t number;
    std::string source;
    std::string description;
};

// Error numbers of the platform that the programs rely on.
namespace PlatformError {
constexpr int32_t InvalidCall = 5;
constexpr int32_t Overflow = 6;
constexpr int32_t SubscriptOutOfRange = 9;
constexpr int32_t TypeMismatch = 13;
constexpr int32_t BadFileName = 52;
constexpr int32_t FileNotFound = 53;
constexpr int32_t FileAlreadyExists = 58;
constexpr int32_t PathFileAccess = 75;
constexpr int32_t NoConversationPartner = 282;
constexpr int32_t PartnerRefused = 285;
constexpr int32_t PartnerTimeout = 286;

// The platform's text for a number; "Application-defined or object-defined error" when unknown.
std::string Text(int32_t number);

// The platform error with the program's own name as its source.
RuntimeError Make(int32_t number);
RuntimeError Make(int32_t number, const std::string& description);
[[noreturn]] void Raise(int32_t number);
[[noreturn]] void Raise(int32_t number, const std::string& description);

// Maps a failed file-system call's errno onto the platform's file error numbers (53, 58, 75, 52).
int32_t FromErrno(int err);
} // namespace PlatformError

// The program's own name ("Lintor", "Carrow", "Pagrin"), used as the source of platform errors.
void SetProgramName(const std::string& name);
const std::string& ProgramName();

// The application title used in error sources; the program's name until a title is set.
void SetAppTitle(const std::string& title);
const std::string& AppTitle();
