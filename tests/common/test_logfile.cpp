/*
 * Checks the MInfLogFileIO functions against real files in a fresh temporary folder. LogFileOpen
 * gives a positive descriptor that appends, or -1 with the failure recorded in SharedError.
 * LogFileWrite writes the text as given and raises RuntimeError on a bad handle, and LogFileClose
 * zeroes the handle it is passed. Each test starts with a cleared shared error and the app title
 * "T", which appears in the recorded error source. Forked children check that a second writer is
 * refused, both inside this process and across processes, while plain readers are not.
 */
#include "common/CError.h"
#include "common/MInfLogFileIO.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace MInfLogFileIO;

namespace {

// Gives each test its own mkdtemp folder and a log path inside it that does not exist yet; the
// shared error and app title are reset on both sides so one test's recorded error cannot leak into
// the next.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the X characters in place, so the template must be a writable array
        // rather than a string literal.
        char tmpl[] = "/tmp/lintor_log_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ + "/LINTR-20050825.log";
        SharedError().Clear();
        // This title becomes the [T:...] prefix of the recorded error source checked in the
        // open-failure test.
        SetAppTitle("T");
    }
    void TearDown() override {
        SetAppTitle("");
        SharedError().Clear();
        // Removes the folder and whatever a test left in it through the shell; a nonzero exit
        // fails the test during teardown.
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Reads the whole file in binary mode so carriage returns come back exactly as written.
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The source expected here is the bare function name, without the title prefix the shared
    // error gets, and the errno value is appended to the description; reaching the line after the
    // call means nothing was thrown.
    static void ExpectWriteError(int32_t handle, const std::string& code) {
        try {
            LogFileWrite(handle, "x", true);
            ADD_FAILURE() << "no error raised for handle " << handle;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number, 10010);
            EXPECT_EQ(e.source, "LogFileWrite");
            EXPECT_EQ(e.description, "Log file error: " + code);
        }
    }

    std::string dir_;
    std::string file_;
};

// Writes add no line ending of their own: "a" already there, then "b", an empty write and "c\r\n"
// give exactly "abc\r\n".
TEST_F(LogFileTest, OpenAppendsToWhatIsThereAndAddsNothing) {
    std::ofstream(file_, std::ios::binary) << "a";
    int32_t h = LogFileOpen(file_);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(LogFileWrite(h, "b"));
    EXPECT_TRUE(LogFileWrite(h, "", true));
    EXPECT_TRUE(LogFileWrite(h, "c\r\n", true));
    LogFileClose(h);
    EXPECT_EQ(Get(file_), "abc\r\n");
    EXPECT_FALSE(SharedError().IsError());
}

// FD_CLOEXEC keeps the descriptor from being inherited by programs started through exec, and
// opening alone leaves the new file empty.
TEST_F(LogFileTest, OpenCreatesAMissingFileAndTheHandleIsCloseOnExec) {
    int32_t h = LogFileOpen(file_);
    ASSERT_GT(h, 0);
    const int flags = ::fcntl(h, F_GETFD);
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    LogFileClose(h);
    EXPECT_EQ(Get(file_), "");
}

// A missing parent folder is not created; the errno value ENOENT ends up in the description.
TEST_F(LogFileTest, OpenInAMissingFolderRecordsTheErrorAndGivesMinusOne) {
    EXPECT_EQ(LogFileOpen(dir_ + "/no/such/folder/x.log"), -1);
    const CError& e = SharedError();
    EXPECT_EQ(e.err_no, 10010);
    EXPECT_EQ(e.err_src, "[T:LogFileOpen]LogFileOpen");
    EXPECT_EQ(e.err_desc, "Log file error: " + std::to_string(ENOENT));
    EXPECT_EQ(e.err_severity, 3);
}

// A failing open does not overwrite an error that SharedError already holds.
TEST_F(LogFileTest, AnErrorAlreadyRecordedIsKept) {
    SharedError().Raise(53, "first", "File not found", 3);
    EXPECT_EQ(LogFileOpen(dir_ + "/no/such/folder/x.log"), -1);
    EXPECT_EQ(SharedError().err_no, 53);
    EXPECT_EQ(SharedError().err_src, "first");
}

// The error is cleared before the reopen, because a recorded error is kept, as the previous test
// shows.
TEST_F(LogFileTest, ASecondWriterInThisProcessIsRefusedUntilTheFirstCloses) {
    int32_t h = LogFileOpen(file_);
    ASSERT_GT(h, 0);
    EXPECT_EQ(LogFileOpen(file_), -1);
    EXPECT_EQ(SharedError().err_no, 10010);
    EXPECT_EQ(SharedError().err_desc, "Log file error: " + std::to_string(EWOULDBLOCK));
    SharedError().Clear();
    LogFileClose(h);
    int32_t again = LogFileOpen(file_);
    EXPECT_GT(again, 0);
    LogFileClose(again);
}

// Runs LogFileOpen in a child process; its exit code says what happened.
int OpenInChild(const std::string& path) {
    // The child clears its copy of the shared error so only this open decides the exit code: 0 for
    // a handle, 1 for the lock refusal, 3 for any other failure; _exit skips the atexit handlers
    // and stream flushing the forked copy would otherwise repeat.
    const pid_t pid = ::fork();
    if (pid == 0) {
        SharedError().Clear();
        int32_t h = LogFileOpen(path);
        int rc = 3;
        if (h > 0)
            rc = 0;
        else if (SharedError().err_no == 10010 &&
                 SharedError().err_desc == "Log file error: " + std::to_string(EWOULDBLOCK))
            rc = 1;
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives 4, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// Refusal works in both directions; the child keeps its handle until the parent writes to the
// release pipe, so the parent's refused open runs while the child surely holds the file.
TEST_F(LogFileTest, AWriterInAnotherProcessIsRefusedBothWays) {
    // This process holds the file: the other one is refused.
    int32_t h = LogFileOpen(file_);
    ASSERT_GT(h, 0);
    EXPECT_EQ(OpenInChild(file_), 1);
    LogFileClose(h);
    EXPECT_EQ(OpenInChild(file_), 0);

    // Another process holds the file: this one is refused until it has ended.
    int ready[2], release[2];
    // ready tells the parent whether the child's open succeeded; release keeps the child holding
    // the file until the parent has checked its own refusal.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int32_t ch = LogFileOpen(file_);
        const char ok = ch > 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(release[0], &c, 1);
        // Writing only after release shows the child's handle stayed usable while the parent was
        // refused; the child's exit then closes it.
        LogFileWrite(ch, "child\r\n", true);
        ::_exit(0);
    }
    char ok = 0;
    // Blocks until the child has opened, so the parent's attempt below cannot run first.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    EXPECT_EQ(LogFileOpen(file_), -1);
    EXPECT_EQ(SharedError().err_desc, "Log file error: " + std::to_string(EWOULDBLOCK));
    SharedError().Clear();
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    // The file holds only the child's line because the parent's opens either failed or wrote
    // nothing.
    h = LogFileOpen(file_);
    EXPECT_GT(h, 0);
    LogFileClose(h);
    EXPECT_EQ(Get(file_), "child\r\n");
}

// The writer's hold does not stop a plain ifstream from reading, and each write shows at once.
TEST_F(LogFileTest, ReadersReadWhileTheWriterHoldsTheFile) {
    int32_t h = LogFileOpen(file_);
    ASSERT_GT(h, 0);
    LogFileWrite(h, "25/08/05 13:45:00 - *** START\r\n", true);
    // A reader opened while the writer holds the file sees every flushed line at once.
    std::ifstream reader(file_, std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    std::string line;
    std::getline(reader, line);
    // getline stops at the newline and leaves the carriage return at the end of the line.
    EXPECT_EQ(line, "25/08/05 13:45:00 - *** START\r");
    LogFileWrite(h, "25/08/05 13:45:01 - next\r\n", true);
    // The first getline hit end of file, so the stream's eof and fail bits must be cleared before
    // it can read the newly appended line.
    reader.clear();
    std::getline(reader, line);
    EXPECT_EQ(line, "25/08/05 13:45:01 - next\r");
    LogFileClose(h);
}

TEST_F(LogFileTest, CloseTwiceClosesOnceAndLeavesZero) {
    int32_t h = LogFileOpen(file_);
    ASSERT_GT(h, 0);
    // The number is kept aside because LogFileClose zeroes h; it is checked below with fcntl and a
    // write.
    const int32_t fd = h;
    LogFileClose(h);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1); // really closed
    LogFileClose(h);
    EXPECT_EQ(h, 0);
    int32_t failed = -1;
    LogFileClose(failed);
    EXPECT_EQ(failed, 0);
    ExpectWriteError(fd, std::to_string(EBADF)); // a closed handle fails like any other
}

// Both 0, the value a closed handle holds, and -1, the value of a failed open, fail with EBADF
// instead of being ignored.
TEST_F(LogFileTest, WritingToNoFileRaises10010) {
    ExpectWriteError(0, std::to_string(EBADF));
    ExpectWriteError(-1, std::to_string(EBADF));
}

// Valid multibyte sequences reach the file byte for byte, while a stray byte and a sequence cut
// off at the end of the text are each replaced by the same three-byte sequence.
TEST_F(LogFileTest, TextIsWrittenAsUtf8WithReplacementForInvalidBytes) {
    int32_t h = LogFileOpen(file_);
    ASSERT_GT(h, 0);
    LogFileWrite(h, "Varnel\xE2\x84\xA2 \xC3\xBC|", true); // valid UTF-8 passes unchanged
    LogFileWrite(h,
                 "a\xFF"
                 "b\xC3",
                 true); // stray bytes are replaced
    LogFileClose(h);
    EXPECT_EQ(Get(file_), "Varnel\xE2\x84\xA2 \xC3\xBC|a\xEF\xBF\xBD"
                          "b\xEF\xBF\xBD");
}

} // namespace
