// Log lines with their journal priority.
#include "lintor/core/JournalStream.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace JournalStream {

bool IsJournal(int fd, const char* journal_stream) {
    if (journal_stream == nullptr || *journal_stream == '\0')
        return false;
    uintmax_t device = 0, inode = 0;
    int used = 0;
    // %n stores how many characters were read and is not counted in sscanf's result; checking that
    // position rejects trailing text, so "12:34x" does not match.
    if (std::sscanf(journal_stream, "%" SCNuMAX ":%" SCNuMAX "%n", &device, &inode, &used) != 2 ||
        journal_stream[used] != '\0')
        return false;
    struct stat st {};
    // A descriptor that cannot be examined counts as not the journal, so its lines go out without
    // prefixes.
    if (::fstat(fd, &st) != 0)
        return false;
    return static_cast<uintmax_t>(st.st_dev) == device &&
           static_cast<uintmax_t>(st.st_ino) == inode;
}

int Priority(std::string_view message) {
    // An all-blank message leaves an empty word, which matches no prefix and gets 6.
    const size_t start = message.find_first_not_of(" \t");
    const std::string_view word =
        start == std::string_view::npos ? std::string_view() : message.substr(start);
    for (const char* error : {"Error:", "ERROR:"})
        if (word.starts_with(error))
            return 3;
    for (const char* warning : {"Warning:", "Needs attention:", "Given up:"})
        if (word.starts_with(warning))
            return 4;
    if (word.starts_with("Cleared:"))
        return 5;
    return 6;
}

std::string Lines(std::string_view message, bool prefixed) {
    std::string text;
    text.reserve(message.size() + 1);
    for (const char c : message)
        if (c != '\r')
            text += c;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty())
        return text;
    if (!prefixed)
        return text + "\n";
    // The priority comes from the whole message's first word and goes on every line: "Error:
    // a\r\nNUMBER 5\n" becomes "<3>Error: a\n<3>NUMBER 5\n".
    const std::string prefix = "<" + std::to_string(Priority(message)) + ">";
    std::string lines;
    lines.reserve(text.size() + 8);
    size_t start = 0;
    // Trailing line ends were dropped, so the last piece ends at the text's end and moves start
    // past it, which ends the loop; empty inner lines still get a prefix.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines += prefix;
        lines.append(text, start, end - start);
        lines += '\n';
        start = end + 1;
    }
    return lines;
}

void ToStandardError(std::string_view message) {
    const std::string text =
        Lines(message, IsJournal(STDERR_FILENO, std::getenv("JOURNAL_STREAM")));
    size_t done = 0;
    // write may take only part of the text, so the rest is written from `done`; on an error or a
    // write of nothing, the remainder is dropped.
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace JournalStream
