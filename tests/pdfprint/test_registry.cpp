// The registry file, the registry reader over it and the two probes for the PDF host.
#include "common/Error.h"
#include "platform/MInfRegistry.h"
#include "platform/RegistryFile.h"
#include "tests/tools/TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using TestFiles::ReadAll;

// Opens in binary mode and truncates, so the bytes land exactly as given, with CRLF endings and
// NUL bytes kept and any earlier content of the file gone.
void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// ASCII text as UTF-16LE with a byte-order mark, the way the registry editor exports.
std::string Utf16File(const std::string& text) {
    // The FF FE byte-order mark comes first, then each byte gets a zero high byte, which is right
    // only for ASCII input: "A\r" becomes FF FE 41 00 0D 00.
    std::string out = "\xFF\xFE";
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// The version-5 header line and its blank line; the NoHeaderNoValues case shows the reader yields
// nothing from a file without a header, so almost every case starts with this.
const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// A temporary folder whose registry file is the one the reader uses.
class RegistryTest : public ::testing::Test {
protected:
    // Each test gets a fresh unique folder, and the reader is pointed at a registry file inside it
    // through LINTOR_REGISTRY; the file itself is not created here, so a test that never calls
    // Write sees a missing file.
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable char array and
        // not a string literal.
        char tmpl[] = "/tmp/lintor-registry.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ / "registry.reg";
        ::setenv("LINTOR_REGISTRY", file_.c_str(), 1);
    }
    // The variable is removed so later suites, such as the default-path cases, do not inherit it;
    // the error_code overload keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        ::unsetenv("LINTOR_REGISTRY");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes to the same path that LINTOR_REGISTRY names, so the next RegReadValue call reads
    // these bytes.
    void Write(const std::string& bytes) { WriteAll(file_, bytes); }

    // The unique temporary folder; every file a test creates lives under it and is removed in
    // TearDown.
    fs::path dir_;
    // The registry file path inside dir_; it may be written, replaced by a FIFO, a link or a
    // folder, or left absent.
    fs::path file_;
};

// ------------------------------------------------------------------------------------------
// RegReadValue over the file

struct ReadCase {
    // Used as the generated test name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string file; // the whole file
    std::string key;
    std::string value_name;
    // Whether RegReadValue must return true; when false, text is ignored and the output must keep
    // its sentinel.
    bool found;
    std::string text;
};

// gtest prints parameters in failure messages; printing only the name keeps the long file contents
// out of them.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the temporary-folder fixture with a ReadCase parameter per instance.
class RegReadValueTest : public RegistryTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RegReadValueTest, ReadsAsTheRegistryWould) {
    const ReadCase& c = GetParam();
    Write(c.file);
    // A sentinel that no case expects, so a read that fails but still overwrites the output is
    // caught.
    std::string value = "untouched";
    EXPECT_EQ(
        MInfRegistry::RegReadValue(MInfRegistry::HKEY_CLASSES_ROOT, c.key, c.value_name, value),
        c.found);
    EXPECT_EQ(value, c.found ? c.text : "untouched") << "the value is set only on success";
}

// The key path as the reader takes it, relative to the root and with single backslashes.
const std::string kServerKey = "AcroExch.Document\\protocol\\StdFileEditing\\server";
// The same key as it appears in a file section, with the root name in front.
const std::string kServerSection =
    "[HKEY_CLASSES_ROOT\\AcroExch.Document\\protocol\\StdFileEditing\\server]\r\n";

// Two escaping layers meet here: the C++ literal "C:\\\\App" puts C:\\App in the file, which the
// reader turns into C:\App. For dword:0000010a the little-endian bytes 0A 01 00 00 lose their last
// 00 as a terminator, leaving 00 01 0A, shown as &h00010A; 1234abcd keeps all four bytes. The
// length cases put the limit between 1023 and 1024 characters, which with the NUL is 1024 against
// 1025 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegReadValueTest,
    ::testing::Values(
        ReadCase{"PlainString", kHeader + kServerSection + "@=\"C:\\\\App\\\\host.exe\"\r\n",
                 kServerKey, "", true, "C:\\App\\host.exe"},
        ReadCase{"EscapedQuotes",
                 kHeader + kServerSection + "@=\"\\\"/opt/a b/host\\\" \\\"%1\\\"\"\r\n",
                 kServerKey, "", true, "\"/opt/a b/host\" \"%1\""},
        ReadCase{
            "KeyAndRootIgnoreCase",
            kHeader +
                "[hkey_classes_root\\acroexch.document\\CURVER]\r\n@=\"AcroExch.Document.9\"\r\n",
            "AcroExch.Document\\CurVer", "", true, "AcroExch.Document.9"},
        ReadCase{"NamedValueIgnoresCase", kHeader + kServerSection + "\"Path\"=\"/p\"\r\n",
                 kServerKey, "PATH", true, "/p"},
        ReadCase{"DefaultAbsentWhenOnlyNamed", kHeader + kServerSection + "\"Path\"=\"/p\"\r\n",
                 kServerKey, "", false, ""},
        ReadCase{"LeadingBackslashRefused", kHeader + "[HKEY_CLASSES_ROOT\\\\A]\r\n@=\"x\"\r\n",
                 "\\A", "", false, ""},
        ReadCase{"TrailingBackslashRefused", kHeader + "[HKEY_CLASSES_ROOT\\A\\]\r\n@=\"x\"\r\n",
                 "A\\", "", false, ""},
        ReadCase{"DoubleBackslashRefused", kHeader + "[HKEY_CLASSES_ROOT\\A\\\\B]\r\n@=\"x\"\r\n",
                 "A\\\\B", "", false, ""},
        // String data with and without its terminating NUL read alike.
        ReadCase{"Utf16WithNul",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=hex(1):2f,00,62,00,00,00\r\n", "A", "",
                 true, "/b"},
        ReadCase{"Utf16WithoutNul", kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=hex(1):2f,00,62,00\r\n",
                 "A", "", true, "/b"},
        ReadCase{"Regedit4BytesWithNul",
                 "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\A]\r\n@=hex(1):2f,62,00\r\n", "A", "", true,
                 "/b"},
        ReadCase{"Regedit4BytesWithoutNul",
                 "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\A]\r\n@=hex(1):2f,62\r\n", "A", "", true,
                 "/b"},
        ReadCase{"ContinuedHexList",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=hex(1):2f,00,\\\r\n  62,00,\\\r\n  "
                           "00,00\r\n\"n\"=\"y\"\r\n",
                 "A", "", true, "/b"},
        ReadCase{"ExpandStringGivesEmptyText",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=hex(2):25,00,50,00,25,00,00,00\r\n", "A",
                 "", true, ""},
        ReadCase{"BinaryGivesEmptyText", kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=hex:01,02\r\n", "A",
                 "", true, ""},
        // The last byte 00 is taken for a terminator, so the high byte goes.
        ReadCase{"DWordSmall", kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=dword:0000010a\r\n", "A", "",
                 true, "&h00010A"},
        ReadCase{"DWordFull", kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=dword:1234abcd\r\n", "A", "",
                 true, "&h1234ABCD"},
        ReadCase{"EmptyStringHasItsNul", kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"\"\r\n", "A", "",
                 true, ""},
        ReadCase{"NoDataAtAllIsAbsent", kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=hex(1):\r\n", "A",
                 "", false, ""},
        ReadCase{"LongestThatFits",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"" + std::string(1023, 'x') + "\"\r\n",
                 "A", "", true, std::string(1023, 'x')},
        ReadCase{"TooLongForTheBuffer",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"" + std::string(1024, 'x') + "\"\r\n",
                 "A", "", false, ""},
        ReadCase{"MissingKey", kHeader + "[HKEY_CLASSES_ROOT\\B]\r\n@=\"x\"\r\n", "A", "", false,
                 ""},
        ReadCase{"SubkeyIsNotTheKey", kHeader + "[HKEY_CLASSES_ROOT\\A\\B]\r\n@=\"x\"\r\n", "A", "",
                 false, ""},
        ReadCase{"LaterDefinitionCounts",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"old\"\r\n\r\n[HKEY_CLASSES_ROOT\\A]\r\n@="
                           "\"new\"\r\n",
                 "A", "", true, "new"},
        ReadCase{"DeletedKeyIgnored", kHeader + "[-HKEY_CLASSES_ROOT\\A]\r\n@=\"x\"\r\n", "A", "",
                 false, ""},
        ReadCase{"CommentsAndLfEndings",
                 "Windows Registry Editor Version 5.00\n; note\n[HKEY_CLASSES_ROOT\\A]\n@=\"x\"\n",
                 "A", "", true, "x"},
        ReadCase{"Utf8Bom",
                 "\xEF\xBB\xBF" + kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"caf\xC3\xA9\"\r\n", "A",
                 "", true, "caf\xC3\xA9"},
        ReadCase{"Utf16Export", Utf16File(kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"/x y\"\r\n"),
                 "A", "", true, "/x y"},
        ReadCase{"NoHeaderNoValues", "[HKEY_CLASSES_ROOT\\A]\r\n@=\"x\"\r\n", "A", "", false, ""},
        // A "\" continues a hex list only: a comment or a text ending in one continues nothing.
        ReadCase{"CommentEndingInBackslash",
                 kHeader + "; the host's key \\\r\n[HKEY_CLASSES_ROOT\\A]\r\n@=\"x\"\r\n", "A", "",
                 true, "x"},
        ReadCase{"ValueLineEndingInBackslash",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n\"n\"=dword:00000001 \\\r\n@=\"x\"\r\n", "A",
                 "", true, "x"},
        ReadCase{"HexContinuationWithComment",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=hex(1):2f,00,\\ ; first half\r\n  62,00,00,"
                           "00 ; second half\r\n",
                 "A", "", true, "/b"},
        // A comment after a key line or after a value's data is no part of them.
        ReadCase{"KeyLineWithComment",
                 kHeader + "[HKEY_CLASSES_ROOT\\Other]\r\n@=\"other\"\r\n[HKEY_CLASSES_ROOT\\A] ; "
                           "the host\r\n@=\"x\"\r\n",
                 "A", "", true, "x"},
        ReadCase{"KeyLineCommentDoesNotCreditThePreviousKey",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"a\"\r\n[HKEY_CLASSES_ROOT\\B] ; "
                           "note\r\n@=\"b\"\r\n",
                 "A", "", true, "a"},
        ReadCase{"MalformedKeyLineTakesItsValuesWithIt",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"a\"\r\n[HKEY_CLASSES_ROOT\\B] "
                           "stray\r\n@=\"b\"\r\n",
                 "A", "", true, "a"},
        ReadCase{"KeyPathWithSemicolonAndBracket",
                 kHeader + "[HKEY_CLASSES_ROOT\\A;1]x] ; note\r\n@=\"x\"\r\n", "A;1]x", "", true,
                 "x"},
        ReadCase{"TextValueWithComment",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"/opt/a;b\" ; the path\r\n", "A", "", true,
                 "/opt/a;b"},
        ReadCase{"NamedValueWithSemicolonInItsName",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n\"n;1\"=\"y\" ; c\r\n", "A", "n;1", true,
                 "y"},
        ReadCase{"DWordWithComment",
                 kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=dword:1234abcd ; a number\r\n", "A", "",
                 true, "&h1234ABCD"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// SetUp never creates the registry file, so this reads a path that does not exist.
TEST_F(RegistryTest, MissingFileReadsAsAbsent) {
    std::string value;
    EXPECT_FALSE(MInfRegistry::RegReadValue(MInfRegistry::HKEY_CLASSES_ROOT, "A", "", value));
}

// Only a regular file is read: a FIFO with no writer, a device, a folder read as no file, at
// once.
TEST_F(RegistryTest, SpecialFilesReadAsNoFile) {
    // Opening a FIFO that has no writer would block, and /dev/zero never ends, so this test
    // finishes only if all three are refused without being read; SCOPED_TRACE names the kind in
    // any failure.
    for (const char* kind : {"fifo", "zero", "folder"}) {
        SCOPED_TRACE(kind);
        // Clears whatever the previous kind left; on the symlink this removes the link itself, not
        // /dev/zero.
        fs::remove_all(file_);
        if (std::string(kind) == "fifo")
            ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
        else if (std::string(kind) == "zero")
            fs::create_symlink("/dev/zero", file_);
        else
            fs::create_directories(file_);
        std::string value;
        EXPECT_FALSE(MInfRegistry::RegReadValue(MInfRegistry::HKEY_CLASSES_ROOT, "A", "", value));
    }
}

TEST_F(RegistryTest, ReadOnlyFileIsRead) {
    // Looking a value up needs no right to change it.
    Write(kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"x\"\r\n");
    // With mode 0444 no write is allowed, yet the lookup must still succeed.
    ASSERT_EQ(::chmod(file_.c_str(), 0444), 0);
    std::string value;
    EXPECT_TRUE(MInfRegistry::RegReadValue(MInfRegistry::HKEY_CLASSES_ROOT, "A", "", value));
    EXPECT_EQ(value, "x");
}

// A path with an empty component is refused: a leading, trailing or doubled backslash, the same
// paths the read cases refuse.
TEST(RegistryChecks, IsValidKeyPath) {
    EXPECT_TRUE(MInfRegistry::IsValidKeyPath("AcroExch.Document\\CurVer"));
    EXPECT_TRUE(MInfRegistry::IsValidKeyPath("A"));
    EXPECT_FALSE(MInfRegistry::IsValidKeyPath("\\A"));
    EXPECT_FALSE(MInfRegistry::IsValidKeyPath("A\\"));
    EXPECT_FALSE(MInfRegistry::IsValidKeyPath("A\\\\B"));
}

// Result 0 passes silently, while result 2 becomes a RuntimeError whose number is 5 rather than 2.
TEST(RegistryChecks, RegCheckResultRaisesInvalidCall) {
    EXPECT_NO_THROW(MInfRegistry::RegCheckResult(0));
    try {
        MInfRegistry::RegCheckResult(2);
        // FAIL() records a fatal failure and returns from the test, so it is reached only when no
        // exception was thrown.
        FAIL() << "nothing raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 5);
    }
}

// ------------------------------------------------------------------------------------------
// The probes. $EXE stands for a file that exists, $GONE for one that does not.

struct ProbeCase {
    const char* name;
    // Registry sections appended after the header, with $EXE and $GONE still to be filled in by
    // Fill.
    std::string entries;
    std::string pagrin; // what the print handler takes
    std::string lintor; // what the document printer takes
};

// Prints only the case name in failure messages, not the registry text.
void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeTest : public RegistryTest, public ::testing::WithParamInterface<ProbeCase> {
protected:
    // Each token is replaced at every occurrence by an absolute path, and the loop searches from
    // the start after each replace; it ends because the paths from the mkdtemp folder contain no
    // '$'.
    std::string Fill(std::string text) {
        // The folder name holds a space, so a path that is not quoted in a command would split
        // there.
        const std::string exe = (dir_ / "host bin" / "pdfhost").string();
        // Nothing is created under "gone", so this path names a file that does not exist.
        const std::string gone = (dir_ / "gone" / "pdfhost").string();
        for (auto [token, path] :
             {std::pair{std::string("$EXE"), exe}, std::pair{std::string("$GONE"), gone}}) {
            for (size_t at; (at = text.find(token)) != std::string::npos;)
                text.replace(at, token.size(), path);
        }
        return text;
    }
};

// Fill runs on both the entries and the expected strings, so the comparisons are between the same
// absolute paths.
TEST_P(ProbeTest, FindsTheHost) {
    const ProbeCase& c = GetParam();
    fs::create_directories(dir_ / "host bin");
    // Only the existence of this file matters: it is what separates $EXE from $GONE.
    WriteAll(dir_ / "host bin" / "pdfhost", "#!/bin/sh\n");
    Write(kHeader + Fill(c.entries));
    EXPECT_EQ(MInfRegistry::FindAcrobatForPagrin(), Fill(c.pagrin));
    EXPECT_EQ(MInfRegistry::FindAcrobatForLintor(), Fill(c.lintor));
}

// Points the current class at version 9, so the probes look under AcroExch.Document.9 first.
const std::string kCurVer9 =
    "[HKEY_CLASSES_ROOT\\AcroExch.Document\\CurVer]\r\n@=\"AcroExch.Document.9\"\r\n";
// The value goes into the file raw, so callers supply the quotes or the hex(...) form: Key("A",
// "\"x\"") gives [HKEY_CLASSES_ROOT\A] followed by @="x".
std::string Key(const std::string& path, const std::string& value) {
    return "[HKEY_CLASSES_ROOT\\" + path + "]\r\n@=" + value + "\r\n";
}

// The cases show the order of the search: the CurVer class, or the document class when CurVer is
// absent or not plain text, then version 7. The print handler takes only server values, as they
// stand. The document printer also reads shell\Read\command, strips the quotes and %1, and refuses
// paths that do not exist. In ExpandableServerIsNothing the hex(2) server reads as empty text, so
// the print handler goes on to the version-7 $GONE, which the document printer refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeTest,
    ::testing::Values(
        ProbeCase{"CurrentClassServer",
                  kCurVer9 +
                      Key("AcroExch.Document.9\\protocol\\StdFileEditing\\server", "\"$EXE\""),
                  "$EXE", "$EXE"},
        ProbeCase{"NoCurVerUsesDocumentClass",
                  Key("AcroExch.Document\\protocol\\StdFileEditing\\server", "\"$EXE\""), "$EXE",
                  "$EXE"},
        ProbeCase{"ExpandableCurVerUsesDocumentClass",
                  Key("AcroExch.Document\\CurVer", "hex(2):41,00,00,00") +
                      Key("AcroExch.Document\\protocol\\StdFileEditing\\server", "\"$EXE\""),
                  "$EXE", "$EXE"},
        ProbeCase{"FallsBackToVersion7",
                  kCurVer9 +
                      Key("AcroExch.Document.7\\protocol\\StdFileEditing\\server", "\"$EXE\""),
                  "$EXE", "$EXE"},
        // The print handler takes the server value unchanged; the document printer passes over
        // a file that is gone and takes the open command, cleaned.
        ProbeCase{
            "MissingServerFileSkippedByLintorOnly",
            kCurVer9 + Key("AcroExch.Document.9\\protocol\\StdFileEditing\\server", "\"$GONE\"") +
                Key("AcroExch.Document.9\\shell\\Read\\command", "\"\\\"$EXE\\\" \\\"%1\\\"\""),
            "$GONE", "$EXE"},
        ProbeCase{"QuotedServerKeptByPagrinUnquotedByLintor",
                  kCurVer9 + Key("AcroExch.Document.9\\protocol\\StdFileEditing\\server",
                                 "\"\\\"$EXE\\\"\""),
                  "\"$EXE\"", "$EXE"},
        ProbeCase{"OnlyOpenCommandFoundByLintorOnly",
                  Key("AcroExch.Document\\shell\\Read\\command", "\"\\\"$EXE\\\" \\\"%1\\\"\""), "",
                  "$EXE"},
        ProbeCase{"Version7OpenCommand",
                  kCurVer9 + Key("AcroExch.Document.7\\shell\\Read\\command",
                                 "\"\\\"$EXE\\\" \\\"%1\\\"\""),
                  "", "$EXE"},
        // A placeholder at the very start leaves nothing; the next candidate is tried.
        ProbeCase{"PlaceholderAtStartLeavesNothing",
                  Key("AcroExch.Document\\shell\\Read\\command", "\"%1\"") +
                      Key("AcroExch.Document.7\\protocol\\StdFileEditing\\server", "\"$EXE\""),
                  "$EXE", "$EXE"},
        ProbeCase{"ExpandableServerIsNothing",
                  Key("AcroExch.Document\\protocol\\StdFileEditing\\server", "hex(2):2f,00,00,00") +
                      Key("AcroExch.Document.7\\protocol\\StdFileEditing\\server", "\"$GONE\""),
                  "$GONE", ""},
        ProbeCase{"NothingRegistered", Key("Other", "\"x\""), "", ""}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------------
// Writing default strings

TEST_F(RegistryTest, WriteCreatesFileAndFoldersAndReadsBack) {
    // None of these folders exist yet, and the path is passed explicitly rather than taken from
    // LINTOR_REGISTRY.
    const fs::path nested = dir_ / "a" / "b" / "registry.reg";
    // Each pair is a key path and the default string to store under it.
    RegistryFile::WriteDefaultStrings(
        nested.string(),
        {{"AcroExch.Document\\CurVer", "Lintor.PdfHost.1"},
         {"Lintor.PdfHost.1\\shell\\Read\\command", "\"/opt/x y/pdfhost\" \"%1\""}});
    const std::string text = ReadAll(nested);
    // rfind with start position 0 can match only at position 0, so this checks that the text
    // begins with the header.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << text;
    // Reads the raw typed value rather than text: a string's data keeps its terminating NUL, as
    // the expected value with '\0' added shows.
    const auto v = RegistryFile::Read(nested.string(), "HKEY_CLASSES_ROOT",
                                      "Lintor.PdfHost.1\\shell\\Read\\command", "");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, RegistryFile::String);
    const std::string expected = "\"/opt/x y/pdfhost\" \"%1\"";
    EXPECT_EQ(std::string(v->data.begin(), v->data.end()), expected + '\0');
}

TEST_F(RegistryTest, WriteKeepsEverythingElse) {
    // The lowercase section must still match AcroExch.Document\CurVer, and its default value is a
    // hex list continued onto a second line, so replacing it has to take both lines.
    const std::string before =
        kHeader + "; kept comment\r\n" +
        "[HKEY_CLASSES_ROOT\\Other]\r\n@=\"other\"\r\n\"Named\"=dword:00000001\r\n\r\n" +
        "[hkey_classes_root\\acroexch.document\\curver]\r\n\"Named\"=\"stays\"\r\n" +
        "@=hex(1):41,00,\\\r\n  42,00,00,00\r\n" + "[HKEY_CLASSES_ROOT\\Last]\r\n@=\"last\"\r\n";
    Write(before);
    // The new value holds a backslash and quotes, which must be escaped on write for the reader to
    // return them unchanged.
    RegistryFile::WriteDefaultStrings(file_.string(),
                                      {{"AcroExch.Document\\CurVer", "C:\\new \"one\""}});
    const std::string after = ReadAll(file_);
    EXPECT_NE(after.find("; kept comment\r\n"), std::string::npos);
    EXPECT_NE(after.find("\"Named\"=dword:00000001\r\n"), std::string::npos);
    // The continuation line of the old hex value must be gone too, not only the line that starts
    // it.
    EXPECT_EQ(after.find("42,00"), std::string::npos) << "the old default value is replaced whole";

    std::string value;
    // These reads go through LINTOR_REGISTRY, which SetUp set to this same file.
    EXPECT_TRUE(
        MInfRegistry::RegReadValue("HKEY_CLASSES_ROOT", "AcroExch.Document\\CurVer", "", value));
    EXPECT_EQ(value, "C:\\new \"one\"");
    EXPECT_TRUE(MInfRegistry::RegReadValue("HKEY_CLASSES_ROOT", "AcroExch.Document\\CurVer",
                                           "Named", value));
    EXPECT_EQ(value, "stays");
    EXPECT_TRUE(MInfRegistry::RegReadValue("HKEY_CLASSES_ROOT", "Other", "", value));
    EXPECT_EQ(value, "other");
    EXPECT_TRUE(MInfRegistry::RegReadValue("HKEY_CLASSES_ROOT", "Last", "", value));
    EXPECT_EQ(value, "last");

    // Nothing but the file itself is left in the folder, and its mode is kept.
    int entries = 0;
    // Exactly one entry means the write left no temporary or backup file beside the registry file.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_))
        ++entries;
    EXPECT_EQ(entries, 1);
}

// A key whose section appears twice: the writer changes the copy the reader reads.
TEST_F(RegistryTest, WriteChangesTheSectionCopyThatIsRead) {
    // A is defined twice, and the reader takes the later lowercase section, whose default is
    // "two".
    Write(kHeader + "[HKEY_CLASSES_ROOT\\A]\r\n@=\"one\"\r\n\"n\"=\"first\"\r\n\r\n" +
          "[HKEY_CLASSES_ROOT\\Other]\r\n@=\"o\"\r\n\r\n" +
          "[hkey_classes_root\\a]\r\n@=\"two\"\r\n\"n\"=\"second\"\r\n");
    std::string value;
    ASSERT_TRUE(MInfRegistry::RegReadValue("HKEY_CLASSES_ROOT", "A", "", value));
    ASSERT_EQ(value, "two");
    // Only the later section may change, and its named value "n" must survive the rewrite.
    RegistryFile::WriteDefaultStrings(file_.string(), {{"A", "new"}});
    EXPECT_TRUE(MInfRegistry::RegReadValue("HKEY_CLASSES_ROOT", "A", "", value));
    EXPECT_EQ(value, "new");
    EXPECT_TRUE(MInfRegistry::RegReadValue("HKEY_CLASSES_ROOT", "A", "n", value));
    EXPECT_EQ(value, "second");
    // If the writer had changed the first section instead, "two" would still be in the file.
    EXPECT_EQ(ReadAll(file_).find("two"), std::string::npos) << "the read copy was not changed";
}

// A registry file that is a link stays one: the file it points to is written.
TEST_F(RegistryTest, WriteKeepsALinkAndWritesItsTarget) {
    fs::create_directories(dir_ / "real");
    WriteAll(dir_ / "real" / "target.reg", kHeader + "[HKEY_CLASSES_ROOT\\Other]\r\n@=\"o\"\r\n");
    // The target is relative and resolves against the link's folder; replacing the path with a
    // fresh file would turn the link into a plain file.
    fs::create_symlink("real/target.reg", file_);
    RegistryFile::WriteDefaultStrings(file_.string(), {{"A", "x"}});
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(fs::read_symlink(file_), "real/target.reg");
    std::string value;
    EXPECT_TRUE(MInfRegistry::RegReadValue("HKEY_CLASSES_ROOT", "A", "", value));
    EXPECT_EQ(value, "x");
    // The new value must appear in the target file itself.
    EXPECT_NE(ReadAll(dir_ / "real" / "target.reg").find("@=\"x\""), std::string::npos);
}

TEST_F(RegistryTest, WriteKeepsFileMode) {
    // A file holding only the header, so the write adds a new section.
    Write(kHeader);
    ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
    RegistryFile::WriteDefaultStrings(file_.string(), {{"A", "x"}});
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits and keeps only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, WriteIntoUnwritableFolderRaises) {
    // Root bypasses directory permissions, so the write would succeed and the check would mean
    // nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    fs::create_directories(dir_ / "ro");
    // Mode 0500 allows listing and entering the folder but not creating files in it.
    ASSERT_EQ(::chmod((dir_ / "ro").c_str(), 0500), 0);
    // A failed EXPECT_THROW does not stop the test, so the permissions below are still restored.
    EXPECT_THROW(RegistryFile::WriteDefaultStrings((dir_ / "ro" / "r.reg").string(), {{"A", "x"}}),
                 RuntimeError);
    ::chmod((dir_ / "ro").c_str(), 0700);
}

struct PathCase {
    const char* name;
    // nullptr leaves the variable unset, while an empty string sets it to empty, and the cases
    // treat the two alike.
    const char* lintor_registry;
    const char* xdg;
    const char* home;
    std::string expected;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class DefaultPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DefaultPathTest, Chooses) {
    const PathCase& c = GetParam();
    // Sets the variable when a value is given and unsets it for nullptr.
    auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
    // HOME is the process's real home, so it is saved and put back; the other two variables are
    // simply unset afterwards.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    set("LINTOR_REGISTRY", c.lintor_registry);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    // This suite does not derive from RegistryTest, so LINTOR_REGISTRY holds only what this case
    // set.
    EXPECT_EQ(RegistryFile::DefaultPath(), c.expected);
    ::unsetenv("LINTOR_REGISTRY");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", saved_home.c_str(), 1);
}

// LINTOR_REGISTRY wins when non-empty. An empty one falls through to XDG_CONFIG_HOME plus
// lintor/registry.reg, then to HOME/.config/lintor/registry.reg. A relative XDG path such as "cfg"
// is passed over in favour of HOME.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultPathTest,
    ::testing::Values(PathCase{"Variable", "/r/x.reg", "/cfg", "/home/u", "/r/x.reg"},
                      PathCase{"Xdg", "", "/cfg", "/home/u", "/cfg/lintor/registry.reg"},
                      PathCase{"Home", nullptr, nullptr, "/home/u",
                               "/home/u/.config/lintor/registry.reg"},
                      PathCase{"RelativeXdgIgnored", nullptr, "cfg", "/home/u",
                               "/home/u/.config/lintor/registry.reg"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

} // namespace
