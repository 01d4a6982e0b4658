// The commands the PDF host serves on its conversation: reading the command text and carrying
// it out. Plain functions, so they work without a display.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace HostCommand {

// FilePrintHeld prints like FilePrintTo but leaves the job held: its client records the job's
// id before it releases it.
enum class Kind { FilePrintTo, FilePrintHeld, AppExit, Invalid };

struct Command {
    Kind kind = Kind::Invalid;
    // FilePrintTo's four values, with doubled double quotes read back as one.
    std::string path;
    std::string printer;
    std::string driver;
    std::string port;
    // The optional fifth value: print options as `lp -o` text ("sides=two-sided-long-edge
    // media=iso_a4_210x297mm"); empty when the command has none.
    std::string options;
    // Why the text is not a command (Invalid only).
    std::string error;
};

// Reads one command: `[FilePrintTo("path", "printer", "driver", "port")]`, the same with a
// fifth value, the print options (`[FilePrintTo("path", "printer", "driver", "port",
// "sides=two-sided-long-edge")]`), `[FilePrintHeld(...)]` with the same values, or
// `[AppExit()]`.
// Command names are matched without regard to case; blanks around the command, between the
// values and around the parentheses are allowed.
Command Parse(const std::string& text);

// The command text for printing a file, as a client sends it (quotes inside values doubled);
// the options' value only when there are options, so that the text stays a command that hosts
// without options take.
std::string FilePrintToText(const std::string& path, const std::string& printer,
                            const std::string& driver, const std::string& port,
                            const std::string& options = std::string());

struct Options {
    // How long the print system may take to accept one copy; past it the copy is withdrawn
    // and refused. Well below the print handler's wait for each copy.
    std::chrono::milliseconds print_timeout = std::chrono::seconds(60);
};

// Carries out one command: nullopt when it succeeded, else the text of the refusal. A print
// takes only a regular file that opens as a PDF document with at least one page, named by its
// bytes as they are; it returns once the print system has accepted the job, whose id goes into
// `answer` when one is given. Options that do not read as `lp -o` text or fail their checks
// (PrintOptions::Parse) refuse the print before anything reaches the print system. AppExit
// calls `quit` and succeeds.
std::optional<std::string> Execute(const std::string& text, const std::function<void()>& quit,
                                   const Options& options = {}, std::string* answer = nullptr);

} // namespace HostCommand
