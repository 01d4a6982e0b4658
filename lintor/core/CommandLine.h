// lintor's command line: every option in one table, read strictly (an argument that starts with
// "-" and is no option of the table is refused, never taken for a folder), and the usage lines
// and option descriptions made from the same table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace CommandLine {

// What the program is asked to do.
enum class Mode { Window, Service, Status, Check, Help, Version };

struct Parsed {
    Mode mode = Mode::Window;
    // The folder arguments joined with single blanks (a path with blanks arrives whole even when
    // a shell split it); empty when none was given.
    std::string root;
    bool root_given = false;
    // The flag options given, by name.
    std::vector<std::string> flags;
    // Why the command line is refused (one sentence); empty when it is not.
    std::string error;

    bool Has(std::string_view flag) const;
};

Parsed Parse(const std::vector<std::string>& arguments);
Parsed Parse(int argc, char** argv);

// The "Usage:" block: one line per mode, its flags and folder shown.
std::string UsageLines();
// The options' descriptions, each under its name.
std::string OptionLines();

} // namespace CommandLine
