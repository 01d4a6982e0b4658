#include "HostCommand.h"

#include "Error.h"
#include "Printers.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace HostCommand {
namespace {

// A cursor over the command text.
class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    void SkipBlanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    bool AtEnd() const { return pos_ >= text_.size(); }
    // Takes `c` after optional blanks.
    bool Take(char c) {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Takes a name (letters) after optional blanks.
    std::string Name() {
        SkipBlanks();
        size_t start = pos_;
        while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // Takes a double-quoted value; "" inside stands for one quote.
    bool Quoted(std::string& value) {
        value.clear();
        if (!Take('"'))
            return false;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c != '"') {
                value += c;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == '"') {
                value += '"';
                ++pos_;
                continue;
            }
            return true;
        }
        return false; // no closing quote
    }

private:
    const std::string& text_;
    size_t pos_ = 0;
};

bool EqualNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

Command Invalid(const std::string& why) {
    Command c;
    c.error = why;
    return c;
}

std::string Quote(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// False only when the file can be read and does not start like a PDF document (readers allow
// some bytes before the header). Files that cannot be read are left to the printing, which
// says why.
bool LooksLikePdf(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return true;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true;
    char head[1024];
    in.read(head, sizeof head);
    std::string start(head, static_cast<size_t>(in.gcount()));
    return start.find("%PDF-") != std::string::npos;
}

} // namespace

Command Parse(const std::string& text) {
    const std::string shown = text.size() > 200 ? text.substr(0, 200) + "..." : text;
    Reader r(text);
    if (!r.Take('['))
        return Invalid("Unknown command: " + shown);
    std::string name = r.Name();
    Command c;
    if (EqualNoCase(name, "FilePrintTo")) {
        c.kind = Kind::FilePrintTo;
        std::string* values[] = {&c.path, &c.printer, &c.driver, &c.port};
        if (!r.Take('('))
            return Invalid("FilePrintTo: '(' expected.");
        for (size_t i = 0; i < 4; ++i) {
            if (i > 0 && !r.Take(','))
                return Invalid("FilePrintTo takes four quoted values: path, printer, driver, "
                               "port.");
            if (!r.Quoted(*values[i]))
                return Invalid("FilePrintTo takes four quoted values: path, printer, driver, "
                               "port.");
        }
        if (!r.Take(')'))
            return Invalid("FilePrintTo takes four quoted values: path, printer, driver, port.");
    } else if (EqualNoCase(name, "AppExit")) {
        c.kind = Kind::AppExit;
        if (!r.Take('(') || !r.Take(')'))
            return Invalid("AppExit takes no values.");
    } else {
        return Invalid("Unknown command: " + shown);
    }
    if (!r.Take(']'))
        return Invalid("']' expected after the command.");
    r.SkipBlanks();
    if (!r.AtEnd())
        return Invalid("Unexpected text after the command: " + shown);
    return c;
}

std::string FilePrintToText(const std::string& path, const std::string& printer,
                            const std::string& driver, const std::string& port) {
    return "[FilePrintTo(" + Quote(path) + ", " + Quote(printer) + ", " + Quote(driver) + ", " +
           Quote(port) + ")] ";
}

std::optional<std::string> Execute(const std::string& text, const std::function<void()>& quit) {
    Command c = Parse(text);
    switch (c.kind) {
    case Kind::Invalid:
        return c.error;
    case Kind::AppExit:
        if (quit)
            quit();
        return std::nullopt;
    case Kind::FilePrintTo:
        break;
    }
    if (c.path.empty())
        return std::string("FilePrintTo: no file was named.");
    if (!LooksLikePdf(c.path))
        return "Cannot print the file '" + c.path + "': it is not a PDF document.";
    try {
        // The queue decides how to print; the driver and port only describe it. A file that
        // is not a PDF is refused rather than sent to the printer as it is.
        Printers::PrintFile(c.printer, c.path, BaseName(c.path));
    } catch (const RuntimeError& e) {
        return e.description;
    }
    return std::nullopt;
}

} // namespace HostCommand
