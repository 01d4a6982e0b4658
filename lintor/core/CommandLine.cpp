// lintor's options and the reading of its command line.
#include "lintor/core/CommandLine.h"

#include "common/Convert.h"
#include "common/MInfCommon.h"

#include <algorithm>
#include <cstring>

namespace CommandLine {

namespace {

// Parse treats each kind differently: a mode option sets the mode and may appear once, a flag is
// kept by name and checked against the mode after all arguments are read, and a toolkit option
// keeps the window mode and may take the next argument as its value.
enum class Type {
    ModeOption, // selects what the program does
    Flag,       // changes what one mode does
    Toolkit,    // the window's toolkit takes it (Qt's own options)
};

// One row of kOptions, read by Parse, UsageLines and OptionLines; takes_folder matters only for
// mode options and takes_value only for toolkit options, since every other row has it false.
struct Option {
    const char* name;
    Type type;
    Mode mode;             // the mode it selects, or the one a flag goes with
    bool takes_folder;     // a mode option: a ROOT_FOLDER may follow
    bool takes_value;      // a toolkit option: a value follows ("-style NAME" or "-style=NAME")
    // An empty help leaves the row out of OptionLines.
    const char* help = ""; // its description, lines separated by "\n"
};

// Every option of the program. A new option is one entry here; a flag's mode reads it with
// Parsed::Has.
constexpr Option kOptions[] = {
    {"--service", Type::ModeOption, Mode::Service, true, false,
     "runs the auto-print loop without a window, as a print station does: no\n"
     "display or session bus needed (a private bus is started when none is\n"
     "there); every log line also on standard error; SIGTERM and SIGINT stop\n"
     "it, SIGHUP reads Lintor.ini again (Auto Print criteria, printer, copies,\n"
     "poll period). Exit status 2 when it cannot start, Lintor.ini with errors\n"
     "or a PrinterName that is not installed among the reasons."},
    {"--status", Type::ModeOption, Mode::Status, true, false,
     "says whether a loop runs on the root folder, since when, its last poll,\n"
     "the documents printed today and the next poll. Exit status 0 when one\n"
     "runs, 3 when none does (or the window holds the root folder with its\n"
     "loop stopped), 2 when the root folder does not exist."},
    {"--json", Type::Flag, Mode::Status, false, false,
     "with --status: one JSON object instead (running, pid, since, last_poll,\n"
     "next_poll, printed_today, waiting, needs_attention, last_error, journal;\n"
     "times in ISO 8601 with the local offset, null where unknown), the same\n"
     "exit status."},
    {"--check", Type::ModeOption, Mode::Check, true, false,
     "checks the root folder's Lintor.ini: every value, unknown keys and\n"
     "sections, the printer, the PDF host and who may read a password. One\n"
     "line per problem on standard error (FILE: KEY=VALUE: what it takes),\n"
     "a count on standard output. Exit status 0 when there is no error (a\n"
     "warning alone does not count), 2 otherwise. Nothing is written."},
    {"--help", Type::ModeOption, Mode::Help, false, false},
    {"--version", Type::ModeOption, Mode::Version, false, false},
    // Qt's own options, which the window passes to its toolkit.
    {"-platform", Type::Toolkit, Mode::Window, false, true},
    {"-platformpluginpath", Type::Toolkit, Mode::Window, false, true},
    {"-platformtheme", Type::Toolkit, Mode::Window, false, true},
    {"-plugin", Type::Toolkit, Mode::Window, false, true},
    {"-qmljsdebugger", Type::Toolkit, Mode::Window, false, true},
    {"-qwindowgeometry", Type::Toolkit, Mode::Window, false, true},
    {"-qwindowicon", Type::Toolkit, Mode::Window, false, true},
    {"-qwindowtitle", Type::Toolkit, Mode::Window, false, true},
    {"-reverse", Type::Toolkit, Mode::Window, false, false},
    {"-session", Type::Toolkit, Mode::Window, false, true},
    {"-style", Type::Toolkit, Mode::Window, false, true},
    {"-stylesheet", Type::Toolkit, Mode::Window, false, true},
    {"-widgetcount", Type::Toolkit, Mode::Window, false, false},
    {"-display", Type::Toolkit, Mode::Window, false, true},
    {"-geometry", Type::Toolkit, Mode::Window, false, true},
};

// Exact, case-sensitive match of the whole name, first row first; nullptr when no row matches.
const Option* Find(std::string_view name) {
    for (const Option& option : kOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

// Gives the mode option that selects mode, falling back to the first row when no mode option does.
const Option& OptionOf(Mode mode) {
    for (const Option& option : kOptions)
        if (option.type == Type::ModeOption && option.mode == mode)
            return option;
    return kOptions[0];
}

// An argument as a message may show it.
std::string Quoted(std::string_view argument) {
    return "'" + Convert::ToAnsi(MInfCommon::EscapeControls(argument)) + "'";
}

} // namespace

// Compares against the stored option names (such as "--json"); a flag given twice is kept twice
// and still counts once here.
bool Parsed::Has(std::string_view flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// One pass over the arguments, then checks in a fixed order; the first failure sets error and
// returns at once, with the other fields possibly only partly filled.
Parsed Parse(const std::vector<std::string>& arguments) {
    Parsed parsed;
    const Option* mode_option = nullptr;
    const Option* toolkit = nullptr;
    std::vector<std::string> folder;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Anything not starting with '-' is a folder part, an empty argument included; a lone "-"
        // goes on and is refused as unknown.
        if (!argument.starts_with('-')) {
            folder.push_back(argument);
            continue;
        }
        // The whole argument is tried first, then the part before '='. "-style=Fusion" finds
        // "-style", which takes a value; "--json=1" finds "--json", which does not, so it is
        // refused as an unknown option quoting the whole "--json=1".
        const size_t equals = argument.find('=');
        const Option* option = Find(argument);
        if (option == nullptr && equals != std::string::npos) {
            option = Find(std::string_view(argument).substr(0, equals));
            if (option != nullptr && !option->takes_value)
                option = nullptr;
        }
        if (option == nullptr) {
            parsed.error = "unknown option " + Quoted(argument);
            return parsed;
        }
        switch (option->type) {
        case Type::ModeOption:
            // Refused even for the same option twice: "--status --status" gives "'--status' and
            // '--status' cannot be given together".
            if (mode_option != nullptr) {
                parsed.error = Quoted(mode_option->name) + " and " + Quoted(option->name) +
                               " cannot be given together";
                return parsed;
            }
            mode_option = option;
            break;
        case Type::Flag:
            parsed.flags.emplace_back(option->name);
            break;
        case Type::Toolkit:
            // Only the last toolkit option is kept, to be named in the mode check below.
            toolkit = option;
            // A value not joined by '=' is the next argument, skipped here whatever it looks like:
            // in "-style -x", "-x" is taken as the value.
            if (option->takes_value && equals == std::string::npos) {
                if (i + 1 >= arguments.size()) {
                    parsed.error = Quoted(option->name) + " needs a value";
                    return parsed;
                }
                ++i;
            }
            break;
        }
    }
    // With no mode option the program opens its window.
    parsed.mode = mode_option != nullptr ? mode_option->mode : Mode::Window;
    for (const std::string& flag : parsed.flags)
        if (const Option* option = Find(flag); option->mode != parsed.mode) {
            parsed.error = Quoted(flag) + " goes with " + Quoted(OptionOf(option->mode).name);
            return parsed;
        }
    // The mode is other than Window only when a mode option was given, so mode_option is set here.
    if (toolkit != nullptr && parsed.mode != Mode::Window) {
        parsed.error = Quoted(toolkit->name) + " is an option of the window, not of " +
                       Quoted(mode_option->name);
        return parsed;
    }
    // A folder after --help or --version is refused; with no mode option a folder is accepted for
    // the window.
    if (!folder.empty() && mode_option != nullptr && !mode_option->takes_folder) {
        parsed.error = Quoted(mode_option->name) + " takes no folder";
        return parsed;
    }
    // Arguments "My" and "Docs" give root "My Docs"; a single empty argument leaves root empty and
    // root_given false.
    for (size_t i = 0; i < folder.size(); ++i)
        parsed.root += (i > 0 ? " " : "") + folder[i];
    parsed.root_given = !parsed.root.empty();
    return parsed;
}

// argv[0], the program's own name, is skipped.
Parsed Parse(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return Parse(arguments);
}

// The first line starts with "Usage: " and later ones with seven blanks to align under it. Each
// mode option taking a folder gets a line with its flags, as "lintor --status [--json]
// [ROOT_FOLDER]"; the rest share the last line, "lintor --help | --version".
std::string UsageLines() {
    std::string text;
    const auto line = [&text](const std::string& usage) {
        text += (text.empty() ? "Usage: " : "       ") + usage + "\n";
    };
    line("lintor [ROOT_FOLDER]");
    std::string without_folder;
    for (const Option& option : kOptions) {
        if (option.type != Type::ModeOption)
            continue;
        if (!option.takes_folder) {
            without_folder += (without_folder.empty() ? "" : " | ") + std::string(option.name);
            continue;
        }
        std::string usage = std::string("lintor ") + option.name;
        for (const Option& flag : kOptions)
            if (flag.type == Type::Flag && flag.mode == option.mode)
                usage += std::string(" [") + flag.name + "]";
        line(usage + " [ROOT_FOLDER]");
    }
    line("lintor " + without_folder);
    return text;
}

// width is the longest name among rows with help; for the current table "--service" makes it 9, so
// every help line starts at column width + 4 = 13.
std::string OptionLines() {
    size_t width = 0;
    for (const Option& option : kOptions)
        if (*option.help != '\0')
            width = std::max(width, std::strlen(option.name));
    std::string text;
    for (const Option& option : kOptions) {
        if (*option.help == '\0')
            continue;
        const std::string name = option.name;
        // Two blanks, the name, then blanks up to width + 2 after the name, so the first help line
        // aligns with the continuation lines below.
        std::string indent = "  " + name + std::string(width - name.size() + 2, ' ');
        for (const char* part = option.help; *part != '\0';) {
            const char* end = std::strchr(part, '\n');
            const size_t length =
                end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
            text += indent + std::string(part, length) + "\n";
            indent = std::string(width + 4, ' ');
            // Steps past the newline too; a help text without a final newline ends at its
            // terminator, and one with a final newline adds no empty line.
            part += length + (end != nullptr ? 1 : 0);
        }
    }
    return text;
}

} // namespace CommandLine
