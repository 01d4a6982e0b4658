#include "pdfhost/HostCommand.h"

#include "common/Error.h"
#include "common/MInfCommon.h"
#include "platform/PrintOptions.h"
#include "platform/Printers.h"

#include <QPdfDocument>
#include <QString>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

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

// The job's title at the print system: the file's name, as text the print system can carry
// (bytes that are not UTF-8 are shown replaced; the file itself is named by its descriptor).
std::string JobTitle(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toStdString();
}

// A PDF file starts with "%PDF-" and its version ("1.4"); readers allow other bytes before it,
// up to 1024 of them.
bool HasPdfHeader(int fd) {
    char head[1024 + 8];
    ssize_t n;
    while ((n = ::pread(fd, head, sizeof head, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return false;
    const std::string_view start(head, static_cast<size_t>(n));
    for (size_t at = start.find("%PDF-"); at != std::string_view::npos && at < 1024;
         at = start.find("%PDF-", at + 1)) {
        const size_t v = at + 5;
        if (v + 2 < start.size() && std::isdigit(static_cast<unsigned char>(start[v])) &&
            start[v + 1] == '.' && std::isdigit(static_cast<unsigned char>(start[v + 2])))
            return true;
    }
    return false;
}

// Why the open file is not a PDF document that can be printed; empty when it is one: it has
// the header and the PDF reader opens it and finds at least one page.
std::string NotPrintableReason(int fd) {
    const std::string not_pdf = "it is not a PDF document";
    if (!HasPdfHeader(fd))
        return not_pdf;
    QPdfDocument document;
    // The reader opens the very file that was checked and is then printed, by its descriptor.
    const QPdfDocument::Error error = document.load(QStringLiteral("/proc/self/fd/%1").arg(fd));
    switch (error) {
    case QPdfDocument::Error::None:
        return document.pageCount() > 0 ? std::string() : "it has no pages";
    case QPdfDocument::Error::IncorrectPassword:
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return "the document is protected";
    default:
        return not_pdf;
    }
}

} // namespace

Command Parse(const std::string& text) {
    const std::string shown = text.size() > 200 ? text.substr(0, 200) + "..." : text;
    Reader r(text);
    if (!r.Take('['))
        return Invalid("Unknown command: " + shown);
    std::string name = r.Name();
    Command c;
    if (EqualNoCase(name, "FilePrintTo") || EqualNoCase(name, "FilePrintHeld")) {
        c.kind = EqualNoCase(name, "FilePrintTo") ? Kind::FilePrintTo : Kind::FilePrintHeld;
        std::string* values[] = {&c.path, &c.printer, &c.driver, &c.port, &c.options};
        const char* const takes = "FilePrintTo takes four quoted values: path, printer, driver, "
                                  "port, and print options as a fifth if any.";
        if (!r.Take('('))
            return Invalid("FilePrintTo: '(' expected.");
        for (size_t i = 0; i < 5; ++i) {
            // The options are the one value that may be left out.
            if (i == 4 && r.Take(')'))
                break;
            if (i > 0 && !r.Take(','))
                return Invalid(takes);
            if (!r.Quoted(*values[i]))
                return Invalid(takes);
            if (i == 4 && !r.Take(')'))
                return Invalid(takes);
        }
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
                            const std::string& driver, const std::string& port,
                            const std::string& options) {
    return "[FilePrintTo(" + Quote(path) + ", " + Quote(printer) + ", " + Quote(driver) + ", " +
           Quote(port) + (options.empty() ? "" : ", " + Quote(options)) + ")] ";
}

std::optional<std::string> Execute(const std::string& text, const std::function<void()>& quit,
                                   const Options& options, std::string* answer) {
    Command c = Parse(text);
    switch (c.kind) {
    case Kind::Invalid:
        return c.error;
    case Kind::AppExit:
        if (quit)
            quit();
        return std::nullopt;
    case Kind::FilePrintTo:
    case Kind::FilePrintHeld:
        break;
    }
    if (c.path.empty())
        return std::string("FilePrintTo: no file was named.");
    std::string problem;
    const std::optional<PrintOptions::List> print_options = PrintOptions::Parse(c.options, problem);
    if (!print_options)
        return "FilePrintTo: cannot use the print options: " + MInfCommon::EscapeControls(problem) +
               ".";
    // Only a regular file is taken, opened without waiting: a FIFO or a device is refused at
    // once instead of stopping the host for every job behind it.
    const int fd = MInfCommon::OpenRegularFile(c.path);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::stat(c.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return "Cannot print the file '" + c.path + "': it is not a regular file.";
        return "Cannot read the file '" + c.path + "': " + std::strerror(err) + ".";
    }
    std::optional<std::string> refusal;
    if (const std::string reason = NotPrintableReason(fd); !reason.empty()) {
        refusal = "Cannot print the file '" + c.path + "': " + reason + ".";
    } else {
        try {
            // The queue decides how to print; the driver and port only describe it.
            const int job =
                Printers::PrintDocument(c.printer, fd, JobTitle(c.path), options.print_timeout,
                                        c.kind == Kind::FilePrintHeld, *print_options);
            if (answer)
                *answer = std::to_string(job);
        } catch (const RuntimeError& e) {
            refusal = e.description;
        }
    }
    ::close(fd);
    return refusal;
}

} // namespace HostCommand
