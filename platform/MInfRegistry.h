// The registry reader of the PDF print handler and the document printer: one value of the
// read-only registry file, and the two ways of finding the PDF host's executable there.
#pragma once

#include <cstdint>
#include <string>

namespace MInfRegistry {

// The one root every caller uses.
inline constexpr const char* HKEY_CLASSES_ROOT = "HKEY_CLASSES_ROOT";

// Reads one value below root; value is set only when the result is true. Strings (type 1) give
// their text, numbers (type 4) "&h" and hexadecimal digits, every other type the empty text.
// Every failure, including an invalid key path, is reported as false; nothing is raised.
bool RegReadValue(const std::string& root, const std::string& key_path,
                  const std::string& value_name, std::string& value);

// True when the key path neither begins nor ends with a backslash and holds no two in a row.
bool IsValidKeyPath(const std::string& key_path);

// Raises the invalid-argument error (5) when a registry call's result code is not zero.
void RegCheckResult(int32_t code);

// The PDF host's command as the print handler finds it: the server entry of the current document
// class, else that of version 7, taken unchanged. Empty when neither is there.
std::string FindAcrobatForPagrin();

// The PDF host's executable as the document printer finds it: the server and the open command
// of the current class, then of version 7, each cleaned of its document placeholder and quotes;
// a path naming no existing file is passed over. Empty when none is usable.
std::string FindAcrobatForLintor();

} // namespace MInfRegistry
