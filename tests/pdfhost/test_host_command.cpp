/*
 * Checks how the host reads, builds and carries out its commands, and how it registers itself.
 * Parse gets bracketed command texts and must return the command kind and its quoted values, or
 * Invalid with an error. FilePrintToText must build a text that Parse reads back to the same
 * values. Execute runs with a quit callback that counts its calls, so AppExit can be seen asking
 * to quit while refused prints only return a reply text. Registration is checked through its list
 * of entries, through two writes into one registry file, through the pdfhost program working on a
 * linked file, and through the two lookups that must find the host it wrote.
 */
#include "pdfhost/HostCommand.h"
#include "pdfhost/Registration.h"
#include "platform/MInfRegistry.h"
#include "platform/RegistryFile.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/SamplePdf.h"
#include "tests/tools/TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using HostCommand::Kind;

namespace {

// One row of the parse table: the input text, the kind expected, and the five values Parse must
// give when that kind is not Invalid; options defaults to empty so that four-value rows can leave
// it out.
struct ParseCase {
    const char* text;
    Kind kind;
    const char* path;
    const char* printer;
    const char* driver;
    const char* port;
    const char* options = "";
};

// Parameterised over ParseCase, so each row of the Commands table runs and fails as a test of its
// own.
class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsTheCommandAndItsValues) {
    const ParseCase& c = GetParam();
    HostCommand::Command cmd = HostCommand::Parse(c.text);
    ASSERT_EQ(cmd.kind, c.kind) << c.text << " -> " << cmd.error;
    // An Invalid row only needs a non-empty error; its value columns are all empty and are never
    // compared.
    if (c.kind == Kind::Invalid) {
        EXPECT_FALSE(cmd.error.empty());
        return;
    }
    // A successful parse leaves error empty, and every value is compared, options included, which
    // stays empty unless the row gives a fifth value.
    EXPECT_TRUE(cmd.error.empty());
    EXPECT_EQ(cmd.path, c.path);
    EXPECT_EQ(cmd.printer, c.printer);
    EXPECT_EQ(cmd.driver, c.driver);
    EXPECT_EQ(cmd.port, c.port);
    EXPECT_EQ(cmd.options, c.options);
}

// Together the rows show the grammar Parse accepts. It takes one bracketed command whose name
// matches regardless of case, with blanks allowed around brackets, parentheses and commas. Each
// value sits in double quotes, and two quotes in a row stand for one. The print commands take
// exactly four values plus an optional fifth, AppExit takes none, and only blanks may follow the
// closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Commands, ParseTest,
    ::testing::Values(
        // What the print handler sends, with its trailing blank.
        ParseCase{R"([FilePrintTo("/tmp/a b/prt1.pdf", "Office", "winspool", "LPT1:")] )",
                  Kind::FilePrintTo, "/tmp/a b/prt1.pdf", "Office", "winspool", "LPT1:"},
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D", "socket://127.0.0.1:9100")])",
                  Kind::FilePrintTo, "/a.pdf", "P", "D", "socket://127.0.0.1:9100"},
        ParseCase{R"(  [ fileprintto ( "/a.pdf" ,"P","D" , "X" ) ]  )", Kind::FilePrintTo, "/a.pdf",
                  "P", "D", "X"},
        // Doubled quotes stand for one; commas, brackets and parentheses inside values.
        ParseCase{R"([FilePrintTo("/t/say ""hi"".pdf", "Q""", "a, b", "(x)] [y")] )",
                  Kind::FilePrintTo, "/t/say \"hi\".pdf", "Q\"", "a, b", "(x)] [y"},
        ParseCase{R"([FilePrintTo("", "", "", "")])", Kind::FilePrintTo, "", "", "", ""},
        ParseCase{R"([FilePrintHeld("/a.pdf", "P", "D", "X")] )", Kind::FilePrintHeld, "/a.pdf",
                  "P", "D", "X"},
        ParseCase{R"([FilePrintHeld("/a.pdf", "P")] )", Kind::Invalid, "", "", "", ""},
        ParseCase{"[AppExit()]", Kind::AppExit, "", "", "", ""},
        ParseCase{" [APPEXIT( )] ", Kind::AppExit, "", "", "", ""},
        // Not commands of the host.
        ParseCase{"", Kind::Invalid, "", "", "", ""},
        ParseCase{"[FileOpen(\"/a.pdf\")]", Kind::Invalid, "", "", "", ""},
        ParseCase{"AppExit()", Kind::Invalid, "", "", "", ""},
        ParseCase{"[AppExit()", Kind::Invalid, "", "", "", ""},
        ParseCase{"[AppExit(\"now\")]", Kind::Invalid, "", "", "", ""},
        ParseCase{"[AppExit()][AppExit()]", Kind::Invalid, "", "", "", ""},
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D")] )", Kind::Invalid, "", "", "", ""},
        // The print options, a fifth value that may be left out; its quotes doubled too.
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D", "X", "Y")] )", Kind::FilePrintTo, "/a.pdf",
                  "P", "D", "X", "Y"},
        ParseCase{R"([FilePrintHeld("/a.pdf", "P", "D", "X" , "sides=one-sided x=""a b""" )])",
                  Kind::FilePrintHeld, "/a.pdf", "P", "D", "X", "sides=one-sided x=\"a b\""},
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D", "X", "")] )", Kind::FilePrintTo, "/a.pdf",
                  "P", "D", "X", ""},
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D", "X", "Y", "Z")] )", Kind::Invalid, "", "", "",
                  ""},
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D", "X", )] )", Kind::Invalid, "", "", "", ""},
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D", "X", Y)] )", Kind::Invalid, "", "", "", ""},
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D", "X", "Y)] )", Kind::Invalid, "", "", "", ""},
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D", "X" "Y")] )", Kind::Invalid, "", "", "", ""},
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D", "X)] )", Kind::Invalid, "", "", "", ""},
        ParseCase{R"([FilePrintTo("/a.pdf" "P", "D", "X")] )", Kind::Invalid, "", "", "", ""},
        ParseCase{R"([FilePrintTo(/a.pdf, "P", "D", "X")] )", Kind::Invalid, "", "", "", ""},
        ParseCase{R"([FilePrintTo("/a.pdf", "P", "D", "X")] x)", Kind::Invalid, "", "", "", ""},
        // Names that are a prefix of a command's, longer than one, or missing.
        ParseCase{R"([FilePrint("/a.pdf", "P", "D", "X")] )", Kind::Invalid, "", "", "", ""},
        ParseCase{R"([FilePrintToo("/a.pdf", "P", "D", "X")] )", Kind::Invalid, "", "", "", ""},
        ParseCase{R"([("/a.pdf", "P", "D", "X")] )", Kind::Invalid, "", "", "", ""},
        ParseCase{"[App()]", Kind::Invalid, "", "", "", ""},
        ParseCase{"[AppExits()]", Kind::Invalid, "", "", "", ""},
        ParseCase{"[()]", Kind::Invalid, "", "", "", ""}));

TEST(FilePrintToText, IsReadBackToTheSameValues) {
    // Each row holds path, printer, driver, port and options. The rows include quotes, doubled
    // quotes, commas, brackets, and an options text that looks like a closing bracket followed by
    // another command; the quoting must keep all of these inside their value.
    const std::string values[][5] = {
        {"/tmp/prt1.pdf", "Office", "winspool", "LPT1:", ""},
        {"/tmp/a \"b\" c.pdf", "\"", "\"\"", "", ""},
        {"/x/(1), [2].pdf", "p q", "Local Raw Printer", "socket://127.0.0.1:1", ""},
        {"/tmp/prt1.pdf", "Office", "cups", "ipp://x", "sides=two-sided-long-edge"},
        {"/tmp/prt1.pdf", "Office", "cups", "ipp://x", "x=\"a \\\" b\")] [AppExit()] \""},
    };
    for (const auto& v : values) {
        std::string text = HostCommand::FilePrintToText(v[0], v[1], v[2], v[3], v[4]);
        // The built text ends with a blank, like the text of the print handler in the first parse
        // row.
        EXPECT_EQ(text.back(), ' ');
        HostCommand::Command cmd = HostCommand::Parse(text);
        ASSERT_EQ(cmd.kind, Kind::FilePrintTo) << text << " -> " << cmd.error;
        EXPECT_EQ(cmd.path, v[0]);
        EXPECT_EQ(cmd.printer, v[1]);
        EXPECT_EQ(cmd.driver, v[2]);
        EXPECT_EQ(cmd.port, v[3]);
        EXPECT_EQ(cmd.options, v[4]);
    }
    // Without options the text is the four-value command that every host takes.
    EXPECT_EQ(HostCommand::FilePrintToText("/a.pdf", "P", "D", "X"),
              R"([FilePrintTo("/a.pdf", "P", "D", "X")] )");
}

// What the host does with a command, as far as it can be decided without the print system.
class ExecuteTest : public ::testing::Test {
protected:
    // The folder name carries the process id, so tests running in separate processes get separate
    // folders.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pdfhost-cmd-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    // The error_code form of remove_all doesn't throw, so a folder that is already gone doesn't
    // fail the test.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    // Counts the calls of the quit callback given to Execute, which lets tests check which
    // commands ask the host to quit.
    int quits_ = 0;
    // Execute gives nullopt when the command succeeds and a reply text when it is refused.
    std::optional<std::string> Run(const std::string& text) {
        return HostCommand::Execute(text, [this] { ++quits_; });
    }
};

TEST_F(ExecuteTest, AppExitSucceedsAndAsksToQuit) {
    EXPECT_EQ(Run("[AppExit()]"), std::nullopt);
    EXPECT_EQ(quits_, 1);
}

TEST_F(ExecuteTest, OtherTextIsRefusedWithItsReason) {
    auto reply = Run("[FileOpen(\"/a.pdf\")]");
    ASSERT_TRUE(reply);
    // The refusal quotes the whole unknown text back.
    EXPECT_NE(reply->find("Unknown command: [FileOpen(\"/a.pdf\")]"), std::string::npos) << *reply;
    reply = Run(R"([FilePrintTo("/a.pdf", "P")])");
    ASSERT_TRUE(reply);
    // A print command with too few values is refused with a reason that names the four quoted
    // values it needs.
    EXPECT_NE(reply->find("four quoted values"), std::string::npos) << *reply;
    EXPECT_EQ(quits_, 0);
}

// Options that cannot be used refuse the print before the file is looked at or anything reaches
// the print system.
TEST_F(ExecuteTest, APrintWithOptionsThatCannotBeUsedIsRefused) {
    // A real PDF is written, so a refusal can come only from the options and not from the file.
    const std::string pdf = (dir_ / "doc.pdf").string();
    ASSERT_TRUE(SamplePdf::WriteFile(pdf, SamplePdf::Make()));
    // Each case pairs an options text with the reason Execute must give. copies and job-hold-until
    // are refused by name, a newline counts as a control character, a value may not be empty, and
    // a quote may not appear in a name.
    const std::pair<std::string, std::string> cases[] = {
        {"copies=2", "copies=2: the number of copies is given on its own (one job a copy)"},
        {"sides=one-sided job-hold-until=no-hold",
         "job-hold-until=no-hold: the program sets job-hold-until itself"},
        {"sides=one-sided\nmedia=A4", "the text holds a control character"},
        {"sides=", "sides=: the value is empty"},
        {"bad\"name=x", "bad\"name=x: an option's name is letters, digits, '-', '_' and '.'"},
    };
    // SCOPED_TRACE attaches the options text to any failure inside this loop, so a failure shows
    // which case broke.
    for (const auto& [options, why] : cases) {
        SCOPED_TRACE(options);
        const auto reply =
            Run(HostCommand::FilePrintToText(pdf, "no-such-queue", "D", "X", options));
        ASSERT_TRUE(reply);
        // The reply is a fixed prefix, then the reason, then a full stop.
        EXPECT_EQ(*reply, "FilePrintTo: cannot use the print options: " + why + ".");
    }
}

// An empty path has its own message. A file ending in .pdf that holds plain text is refused by its
// content, so the file name alone doesn't make a file printable.
TEST_F(ExecuteTest, APrintWithoutAFileOrOfANonPdfFileIsRefused) {
    auto reply = Run(HostCommand::FilePrintToText("", "P", "D", "X"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "FilePrintTo: no file was named.");
    std::string text_file = (dir_ / "notes.pdf").string();
    ASSERT_TRUE(SamplePdf::WriteFile(text_file, "just some text\n"));
    reply = Run(HostCommand::FilePrintToText(text_file, "P", "D", "X"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "Cannot print the file '" + text_file + "': it is not a PDF document.");
    EXPECT_EQ(quits_, 0);
}

// Entries is checked without any file. CurVer must name kClassName, the server must be the given
// path, and the Read command must quote both the path and %1.
TEST(Registration, EntriesNameTheHostAsServerAndInTheOpenCommand) {
    auto entries = Registration::Entries("/opt/lintor/pdfhost");
    // Gives the value of the first matching key, or a marker text that no expected value equals,
    // so a missing key fails with a readable message.
    auto value = [&](const std::string& key) {
        for (const auto& [k, v] : entries)
            if (k == key)
                return v;
        return std::string("(missing)");
    };
    const std::string cls = Registration::kClassName;
    EXPECT_EQ(value("AcroExch.Document\\CurVer"), cls);
    EXPECT_EQ(value(cls + "\\protocol\\StdFileEditing\\server"), "/opt/lintor/pdfhost");
    EXPECT_EQ(value(cls + "\\shell\\Read\\command"), "\"/opt/lintor/pdfhost\" \"%1\"");
}

// Registering into a registry file that already holds other entries keeps them, and the
// values read back are the host's.
TEST(Registration, WritesIntoTheRegistryFileKeepingOtherEntries) {
    fs::path dir = fs::temp_directory_path() / ("pdfhost-reg-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "registry.reg").string();
    // The file starts with an unrelated key and a CurVer that names something else. The test can
    // then show both that other keys survive and that CurVer is overwritten.
    ASSERT_TRUE(SamplePdf::WriteFile(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[HKEY_CLASSES_ROOT\\Other.Thing]\r\n"
                                           "@=\"kept\"\r\n\r\n"
                                           "[HKEY_CLASSES_ROOT\\AcroExch.Document\\CurVer]\r\n"
                                           "@=\"AcroExch.Document.7\"\r\n"));
    // The path contains a blank to test the quoting in the Read command. Registering a second time
    // must leave the same values.
    Registration::Register(file, "/opt/host dir/pdfhost");
    Registration::Register(file, "/opt/host dir/pdfhost"); // a second run changes nothing
    auto text = [&](const std::string& key) {
        auto v = RegistryFile::Read(file, "HKEY_CLASSES_ROOT", key, "");
        if (!v)
            return std::string("(missing)");
        std::string s(v->data.begin(), v->data.end());
        // Read returns raw bytes, so any trailing NUL bytes are removed before the text is
        // compared.
        while (!s.empty() && s.back() == '\0')
            s.pop_back();
        return s;
    };
    const std::string cls = Registration::kClassName;
    EXPECT_EQ(text("Other.Thing"), "kept");
    EXPECT_EQ(text("AcroExch.Document\\CurVer"), cls);
    EXPECT_EQ(text(cls + "\\protocol\\StdFileEditing\\server"), "/opt/host dir/pdfhost");
    EXPECT_EQ(text(cls + "\\shell\\Read\\command"), "\"/opt/host dir/pdfhost\" \"%1\"");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The program itself registers into a registry file that is a link: the link stays, its target
// gets the entries.
TEST(Registration, TheProgramKeepsALinkedRegistryFile) {
    TestFiles::TempDir dir;
    fs::create_directories(dir.Path() / "shared");
    const std::string target = dir.File("shared/registry.reg");
    ASSERT_TRUE(SamplePdf::WriteFile(target, "Windows Registry Editor Version 5.00\r\n\r\n"
                                             "[HKEY_CLASSES_ROOT\\Other.Thing]\r\n@=\"kept\"\r\n"));
    const fs::path link = dir.Path() / "registry.reg";
    // The link is relative, so it resolves from its own folder to shared/registry.reg. Afterwards
    // the link must still be a link, and the target must hold both the new entry and the old one.
    fs::create_symlink("shared/registry.reg", link);
    const char* old = std::getenv("LINTOR_REGISTRY");
    const std::string saved = old ? old : "";
    ::setenv("LINTOR_REGISTRY", link.c_str(), 1);
    // Runs the built pdfhost with --register, with a file for its error output; that output is
    // shown as run.err if the exit code is wrong.
    const auto run = TestFiles::RunProgram({std::string(LINTOR_BIN_DIR) + "/pdfhost", "--register"},
                                           dir.File("register.err"));
    // The variable is restored before the asserts, because a failing ASSERT returns at once and
    // would otherwise leave it pointing at this test's folder.
    old ? ::setenv("LINTOR_REGISTRY", saved.c_str(), 1) : ::unsetenv("LINTOR_REGISTRY");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(link));
    const auto server = RegistryFile::Read(
        target, "HKEY_CLASSES_ROOT",
        std::string(Registration::kClassName) + "\\protocol\\StdFileEditing\\server", "");
    ASSERT_TRUE(server);
    EXPECT_TRUE(RegistryFile::Read(target, "HKEY_CLASSES_ROOT", "Other.Thing", ""));
}

// Both programs' lookups find the registered host: the print handler its server entry as it
// stands, the document printer an existing executable.
TEST(Registration, BothLookupsFindTheRegisteredHost) {
    fs::path dir = fs::temp_directory_path() / ("pdfhost-probe-" + std::to_string(getpid()));
    fs::create_directories(dir / "bin dir");
    std::string exe = (dir / "bin dir" / "pdfhost").string();
    // A file has to exist at the registered path, since the document printer's lookup looks for
    // one. Its folder name contains a blank.
    ASSERT_TRUE(SamplePdf::WriteFile(exe, "#!/bin/sh\n"));
    std::string file = (dir / "registry.reg").string();
    const char* old = std::getenv("LINTOR_REGISTRY");
    std::string saved = old ? old : "";
    // The lookups are called without a file, so the variable is pointed at the file this test
    // writes.
    setenv("LINTOR_REGISTRY", file.c_str(), 1);
    Registration::Register(file, exe);
    // Each lookup must return the path exactly as it was registered.
    EXPECT_EQ(MInfRegistry::FindAcrobatForPagrin(), exe);
    EXPECT_EQ(MInfRegistry::FindAcrobatForLintor(), exe);
    if (old)
        setenv("LINTOR_REGISTRY", saved.c_str(), 1);
    else
        unsetenv("LINTOR_REGISTRY");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
