// Tests of the service's standard error as the system journal reads it: each message's priority
// by its first word, the "<N>" prefix on every line of it, and the journal's stream recognised
// by its device and inode only.
#include "lintor/core/JournalStream.h"
#include "tests/tools/TestFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(JournalStreamTest, EachMessageHasThePriorityOfItsFirstWord) {
    const struct {
        const char* message;
        int priority;
    } cases[] = {
        {"Error: Cannot connect to te.example.com port 443", 3},
        {"ERROR: Permission denied\r\nNUMBER: 13\r\nLOCATION: Sequencer", 3},
        {"   Error: the document was not printed.", 3},
        {"\tError: indented with a tab", 3},
        {"Warning: Lintor.ini: PrinterNmae: unknown key", 4},
        {"Needs attention: REF-1: not printed within 30 days", 4},
        {"Given up: REF-2: taken over by station south", 4},
        {"Cleared: Cannot connect to te.example.com port 443 (repeated 4 times)", 5},
        {"Printing document REF-3", 6},
        {"Running as a service on /var/lib/lintor/", 6},
        {"*** STOPPED", 6},
        // The word must begin the message, in its letter case.
        {"Not printing document REF-4 again: printed before", 6},
        {"The error: none", 6},
        {"error: lower case", 6},
        {"Errors: 0", 6},
        {"", 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JournalStream::Priority(c.message), c.priority) << c.message;
}

// Every line of a message carries its priority, so an error's later lines are errors too and no
// text inside a line can set one of its own; without the journal the lines are as before.
TEST(JournalStreamTest, EveryLineOfAMessageCarriesItsPriority) {
    const struct {
        const char* message;
        bool prefixed;
        std::string lines;
    } cases[] = {
        {"Error: one\r\nNUMBER: 5\r\n", true, "<3>Error: one\n<3>NUMBER: 5\n"},
        {"Printing document <3>REF\r\n<3>forged", true,
         "<6>Printing document <3>REF\n<6><3>forged\n"},
        {"Cleared: it\r\n\r\nafter a blank line", true,
         "<5>Cleared: it\n<5>\n<5>after a blank line\n"},
        {"Error: one\r\nNUMBER: 5\r\n", false, "Error: one\nNUMBER: 5\n"},
        {"\r\n\r\n", true, ""},
        {"", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JournalStream::Lines(c.message, c.prefixed), c.lines) << c.message;
}

// JOURNAL_STREAM names the stream by "DEVICE:INODE": only the file it names is the journal's;
// an inherited value with standard error redirected elsewhere, or a value that is no pair of
// numbers, is not.
TEST(JournalStreamTest, OnlyTheStreamJournalStreamNamesIsTheJournal) {
    TestFiles::TempDir tmp;
    const int fd = ::open(tmp.File("stream").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int other = ::open(tmp.File("other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_GE(other, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const struct {
        const char* name;
        int fd;
        std::optional<std::string> value;
        bool journal;
    } cases[] = {
        {"TheNamedFile", fd, dev + ":" + ino, true},
        {"AnotherFile", other, dev + ":" + ino, false},
        {"APipe", pipe_fds[1], dev + ":" + ino, false},
        {"NoValue", fd, std::nullopt, false},
        {"Empty", fd, "", false},
        {"OnlyTheDevice", fd, dev + ":", false},
        {"OnlyTheInode", fd, ":" + ino, false},
        {"SomethingAfter", fd, dev + ":" + ino + "x", false},
        {"OtherInode", fd, dev + ":" + std::to_string(st.st_ino + 1), false},
        {"Words", fd, "journal", false},
        {"ClosedDescriptor", 999, dev + ":" + ino, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JournalStream::IsJournal(c.fd, c.value ? c.value->c_str() : nullptr), c.journal)
            << c.name;
    ::close(fd);
    ::close(other);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

} // namespace
