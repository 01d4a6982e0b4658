#include "common/Error.h"
#include "common/Process.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string>

namespace {

TEST(Process, StartsAProgramWithItsArgumentsVerbatimAndSeesItsEnd) {
    char dir[] = "/tmp/lintor-proc.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/args";
    // Blanks, quotes and shell characters reach the program as they are: no shell between.
    ChildProcess p = SpawnProcess(
        {"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "\"q\"", "$(x);*"});
    EXPECT_TRUE(p.Wait(10000));
    EXPECT_FALSE(p.IsRunning());
    std::ifstream in(out);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "a b|\"q\"|$(x);*|");
    std::remove(out.c_str());
    ::rmdir(dir);
}

TEST(Process, TerminateEndsARunningProgramAndReleasesIt) {
    ChildProcess p = SpawnProcess({"sleep", "30"});
    EXPECT_TRUE(p.IsRunning());
    const pid_t pid = p.Pid();
    p.Terminate();
    EXPECT_FALSE(p.Held());
    EXPECT_FALSE(p.IsRunning());
    EXPECT_NE(::kill(pid, 0), 0); // reaped, not a zombie
}

TEST(Process, TerminateEscalatesWhenTheProgramIgnoresSigterm) {
    ChildProcess p = SpawnProcess({"/bin/sh", "-c", "trap '' TERM; sleep 30"});
    // Give the shell a moment to install its trap.
    ::usleep(200 * 1000);
    p.Terminate(200);
    EXPECT_FALSE(p.IsRunning());
}

TEST(Process, TerminateOfAnEndedOrEmptyHandleIsHarmless) {
    ChildProcess none;
    EXPECT_FALSE(none.IsRunning());
    none.Terminate();
    ChildProcess p = SpawnProcess({"true"});
    p.Wait(10000);
    p.Terminate();
    EXPECT_FALSE(p.Held());
}

TEST(Process, AMissingProgramRaises10000WithTheCommandLine) {
    try {
        SpawnProcess({"/nonexistent/handler", "/tmp/job 1.in"});
        FAIL() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 10000);
        EXPECT_EQ(e.source, "MDocument:MyExecuteExe");
        EXPECT_EQ(e.description, "Cannot execute: /nonexistent/handler \"/tmp/job 1.in\"");
    }
}

TEST(Process, ADetachedProgramRunsInItsOwnSession) {
    ChildProcess p = SpawnProcess({"sleep", "30"}, SpawnOptions{.detached = true});
    ASSERT_TRUE(p.IsRunning());
    EXPECT_EQ(::getsid(p.Pid()), p.Pid());
    p.Terminate();
}

// A pipe the starter holds without close-on-exec, as a caller's pipe arrives at a handler: once
// the starter closes its end, the reader sees the end at once, though the program runs on.
TEST(Process, ADetachedProgramHoldsNoneOfTheStartersDescriptors) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Far above 0-2, the way an inherited descriptor may sit anywhere.
    ASSERT_EQ(::dup2(pipe_fds[1], 57), 57);
    ChildProcess p = SpawnProcess({"sleep", "30"}, SpawnOptions{.detached = true});
    ::close(pipe_fds[1]);
    ::close(57);
    pollfd reader{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&reader, 1, 3000);
    EXPECT_EQ(ready, 1) << "the program still holds the pipe's writing end";
    EXPECT_TRUE(reader.revents & POLLHUP);
    EXPECT_TRUE(p.IsRunning());
    p.Terminate();
    ::close(pipe_fds[0]);
}

TEST(Process, StandardErrorGoesToTheErrorFileReplacingItsContent) {
    TestFiles::TempDir dir;
    const std::string err = dir.File("err");
    TestFiles::RunProgram({"/bin/sh", "-c", "echo first >&2"}, err);
    ChildProcess p = SpawnProcess({"/bin/sh", "-c", "echo out; echo second >&2"},
                                  SpawnOptions{.error_file = err});
    ASSERT_TRUE(p.Wait(10000));
    EXPECT_EQ(TestFiles::ReadAll(err), "second\n");
}

TEST(Process, AnErrorFileThatCannotBeMadeRaises10000) {
    EXPECT_THROW(SpawnProcess({"true"}, SpawnOptions{.error_file = "/nonexistent/dir/err"}),
                 RuntimeError);
}

} // namespace
