// The passwords from systemd credentials ($CREDENTIALS_DIRECTORY/lintor.LoginPwd and
// lintor.JournalPassword) when no keyring is used: what is taken, and what a careless or hostile
// folder holds instead (a link, a FIFO, a folder, a huge file, more than one line).
#include "lintor/core/LogMod.h"
#include "lintor/core/SettingSecrets.h"
#include "lintor/core/Settings.h"
#include "platform/ServiceCredential.h"
#include "tests/tools/TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using ServiceCredential::Credential;
using TestFiles::ReadAll;
using TestFiles::WriteBytes;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CredentialTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.File("credentials");
        fs::create_directories(folder_);
        if (const char* old = std::getenv("CREDENTIALS_DIRECTORY"))
            old_ = old;
        ::setenv("CREDENTIALS_DIRECTORY", folder_.c_str(), 1);
        LogMod::SetEcho([this](const std::string& message) { log_ += message; });
        MainMod::Settings() = MainMod::ProgramSettings{};
    }
    void TearDown() override {
        LogMod::SetEcho(nullptr);
        if (old_.empty())
            ::unsetenv("CREDENTIALS_DIRECTORY");
        else
            ::setenv("CREDENTIALS_DIRECTORY", old_.c_str(), 1);
        MainMod::Settings() = MainMod::ProgramSettings{};
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    TestFiles::TempDir dir_;
    std::string folder_, old_, log_;
};

// Each thing that can stand under the credential's name: what Read makes of it, and the
// password the service then uses when Lintor.ini holds "file-pw".
TEST_F(CredentialTest, OnlyARegularFileOfOneBoundedLineIsTaken) {
    const std::string big(ServiceCredential::kMaxBytes + 1, 'x');
    const std::string largest(ServiceCredential::kMaxBytes, 'y');
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        Credential::Status status;
        std::string value; // the credential's value when taken
        const char* why;   // part of the reason when refused
    } cases[] = {
        {"Plain", [](const std::string& p) { WriteBytes(p, "cred-pw"); }, Credential::Taken,
         "cred-pw", ""},
        {"LineEnd", [](const std::string& p) { WriteBytes(p, "cred-pw\n"); }, Credential::Taken,
         "cred-pw", ""},
        {"CrLf", [](const std::string& p) { WriteBytes(p, "cred-pw\r\n"); }, Credential::Taken,
         "cred-pw", ""},
        {"Blanks", [](const std::string& p) { WriteBytes(p, " two words \n"); }, Credential::Taken,
         " two words ", ""},
        {"Largest", [&](const std::string& p) { WriteBytes(p, largest); }, Credential::Taken,
         largest, ""},
        {"Missing", [](const std::string&) {}, Credential::Missing, "", ""},
        {"Empty", [](const std::string& p) { WriteBytes(p, "\n"); }, Credential::Missing, "", ""},
        {"TooLarge", [&](const std::string& p) { WriteBytes(p, big); }, Credential::Refused, "",
         "larger than 4096 bytes"},
        {"TwoLines", [](const std::string& p) { WriteBytes(p, "pw\nHost=evil\n"); },
         Credential::Refused, "", "more than one line"},
        {"Nul", [](const std::string& p) { WriteBytes(p, std::string("pw\0x", 4)); },
         Credential::Refused, "", "more than one line"},
        {"Link",
         [&](const std::string& p) {
             WriteBytes(dir_.File("elsewhere"), "linked-pw");
             fs::create_symlink(dir_.File("elsewhere"), p);
         },
         Credential::Refused, "", "symbolic link"},
        {"DanglingLink", [&](const std::string& p) { fs::create_symlink(dir_.File("nowhere"), p); },
         Credential::Refused, "", "symbolic link"},
        {"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         Credential::Refused, "", "not a regular file"},
        {"Folder", [](const std::string& p) { fs::create_directory(p); }, Credential::Refused, "",
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        c.make(Path("lintor.LoginPwd"));
        const Credential got = ServiceCredential::Read("lintor.LoginPwd");
        EXPECT_EQ(got.status, c.status) << got.why;
        EXPECT_EQ(got.value, c.value);
        EXPECT_TRUE(Has(got.why, c.why)) << got.why;

        log_.clear();
        const std::string root = dir_.File(std::string("root-") + c.name);
        fs::create_directories(root);
        WriteBytes(root + "/Lintor.ini", "[Settings]\r\nLoginPwd=file-pw\r\n");
        MainMod::ProgramSettings& s = MainMod::Settings();
        s = MainMod::ProgramSettings{};
        s.IniFileName = root + "/Lintor.ini";
        s.LoginPwd = "file-pw";
        SettingSecrets::Take(s, SettingSecrets::Mode::Service);
        EXPECT_EQ(s.LoginPwd, c.status == Credential::Taken ? c.value : "file-pw");
        EXPECT_FALSE(s.PasswordsInKeyring);
        EXPECT_EQ(ReadAll(root + "/Lintor.ini"), "[Settings]\r\nLoginPwd=file-pw\r\n");
        EXPECT_EQ(Has(log_, "Error: the credential lintor.LoginPwd is not used ("),
                  c.status == Credential::Refused)
            << log_;
        EXPECT_EQ(Has(log_, "comes from the credential lintor.LoginPwd"),
                  c.status == Credential::Taken)
            << log_;
        EXPECT_FALSE(Has(log_, "cred-pw") || Has(log_, "linked-pw") || Has(log_, "file-pw"))
            << log_;
    }
}

// Both passwords have their own credential; without a credentials folder (or with one that is
// no absolute path) nothing is read and Lintor.ini's passwords stand.
TEST_F(CredentialTest, EachPasswordHasItsOwnCredentialAndNoFolderMeansTheFile) {
    WriteBytes(Path("lintor.JournalPassword"), "journal-cred\n");
    MainMod::ProgramSettings& s = MainMod::Settings();
    s.IniFileName = dir_.File("Lintor.ini");
    s.LoginPwd = "file-login";
    s.JournalPassword = "file-journal";
    SettingSecrets::Take(s, SettingSecrets::Mode::Service);
    EXPECT_EQ(s.LoginPwd, "file-login");
    EXPECT_EQ(s.JournalPassword, "journal-cred");

    for (const char* folder : {"", "relative/credentials"}) {
        SCOPED_TRACE(folder);
        ::setenv("CREDENTIALS_DIRECTORY", folder, 1);
        s.JournalPassword = "file-journal";
        SettingSecrets::Take(s, SettingSecrets::Mode::Service);
        EXPECT_EQ(s.JournalPassword, "file-journal");
    }
    EXPECT_EQ(ServiceCredential::Read("lintor.JournalPassword").status, Credential::Refused);
    ::unsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_EQ(ServiceCredential::Read("lintor.JournalPassword").status, Credential::Missing);
}

// The alerts' header is a secret like the passwords: a credential of its own stands for the
// file's, and the log names the credential, never the header.
TEST_F(CredentialTest, TheAlertHeaderHasACredentialOfItsOwn) {
    WriteBytes(Path("lintor.AlertHeader"), "Authorization: Bearer cred-T0KEN\n");
    MainMod::ProgramSettings& s = MainMod::Settings();
    s.IniFileName = dir_.File("Lintor.ini");
    s.LoginPwd = "file-login";
    s.AlertHeader = "Authorization: Bearer file-T0KEN";
    SettingSecrets::Take(s, SettingSecrets::Mode::Service);
    EXPECT_EQ(s.AlertHeader, "Authorization: Bearer cred-T0KEN");
    EXPECT_EQ(s.LoginPwd, "file-login");
    EXPECT_TRUE(log_.find("lintor.AlertHeader") != std::string::npos) << log_;
    EXPECT_EQ(log_.find("T0KEN"), std::string::npos) << log_;
}

} // namespace
