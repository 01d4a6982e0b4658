// The host's entries in the registry file, by which the print handler and the document printer
// find the program that prints PDF files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Registration {

// The document class the host registers under HKEY_CLASSES_ROOT.
inline constexpr const char* kClassName = "AcroExch.Document.LintorHost";

// The default values to write for a host installed at `exe_path`: the current-version pointer,
// the class's server path and its open command.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& exe_path);

// Writes the entries into the registry file (created when missing). Raises RuntimeError.
void Register(const std::string& registry_file, const std::string& exe_path);

} // namespace Registration
