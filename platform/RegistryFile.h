// The read-only registry: a file in the text format of registry exports
// ("Windows Registry Editor Version 5.00", "[HKEY_CLASSES_ROOT\Key\Path]", "@=" for the default
// value, "name"="text", dword:, hex(2): and hex:). Its path is $LINTOR_REGISTRY, else
// $XDG_CONFIG_HOME/lintor/registry.reg (~/.config when XDG_CONFIG_HOME is unset).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RegistryFile {

std::string DefaultPath();

enum ValueType : uint32_t { String = 1, ExpandString = 2, Binary = 3, DWord = 4 };

struct Value {
    uint32_t type = String;
    std::vector<uint8_t> data; // raw bytes as stored (a string may or may not end in a NUL)
};

// Looks a value up: key path below a root such as "HKEY_CLASSES_ROOT" (case-insensitive), the
// value name ("" for the default value). nullopt when the file, key or value is absent.
std::optional<Value> Read(const std::string& file, const std::string& root,
                          const std::string& key_path, const std::string& value_name);

// Sets default string values under HKEY_CLASSES_ROOT, keeping everything else in the file;
// creates the file with its header when missing. Written atomically. Used by the PDF host's
// --register.
void WriteDefaultStrings(const std::string& file,
                         const std::vector<std::pair<std::string, std::string>>& key_values);

} // namespace RegistryFile
