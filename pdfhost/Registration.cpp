/*
 * Builds the default registry strings that point the PDF document class at this host's executable,
 * and writes them into the registry file.
 */
#include "pdfhost/Registration.h"

#include "platform/RegistryFile.h"

namespace Registration {

std::vector<std::pair<std::string, std::string>> Entries(const std::string& exe_path) {
    const std::string cls = kClassName;
    // CurVer redirects the generic class to kClassName, whose Read command quotes both the
    // executable path and "%1", so paths containing spaces stay whole.
    return {
        {"AcroExch.Document", "PDF Document"},
        {"AcroExch.Document\\CurVer", cls},
        {cls, "PDF Document"},
        {cls + "\\protocol\\StdFileEditing\\server", exe_path},
        {cls + "\\shell\\Read\\command", "\"" + exe_path + "\" \"%1\""},
    };
}

void Register(const std::string& registry_file, const std::string& exe_path) {
    RegistryFile::WriteDefaultStrings(registry_file, Entries(exe_path));
}

} // namespace Registration
