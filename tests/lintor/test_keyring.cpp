// The passwords and the desktop's keyring, against a real Secret Service (gnome-keyring-daemon on
// a private bus, tests/tools/PrivateKeyring.h): the move out of Lintor.ini on the first start,
// the Options dialog's save, two root folders, and the keyring that is not there, stalls or
// refuses. secret-tool, another client, checks what the keyring holds.
#include "common/Error.h"
#include "common/MInfIniFileIO.h"
#include "lintor/core/ConfigRules.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/SettingSecrets.h"
#include "lintor/core/Settings.h"
#include "tests/tools/PrivateKeyring.h"
#include "tests/tools/TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using MainMod::ProgramSettings;
using SettingSecrets::Mode;
using TestFiles::PrivateKeyring;
using TestFiles::ReadAll;
using TestFiles::WriteBytes;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets an environment variable for the scope (unset when the value is nullopt), then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// One keyring for the whole program: libsecret keeps its session bus for the process, so the
// process's bus is the keyring's from the first test on. A test that locks the keyring comes
// last in this file.
class KeyringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!keyring_)
            keyring_ = std::make_unique<PrivateKeyring>();
        if (keyring_->Error().empty())
            ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring_->BusAddress().c_str(), 1);
    }
    void SetUp() override {
        ASSERT_EQ(keyring_->Error(), "");
        SharedError().Clear();
        MainMod::Settings() = ProgramSettings{};
        LogMod::SetEcho([this](const std::string& message) { log_ += message; });
    }
    void TearDown() override {
        LogMod::SetEcho(nullptr);
        MainMod::Settings() = ProgramSettings{};
        SharedError().Clear();
    }

    // A root folder with Lintor.ini holding `text` (owner-only, as the launcher makes it).
    std::string Root(const std::string& name, const std::string& text) {
        const std::string root = dir_.File(name);
        fs::create_directories(root);
        WriteBytes(root + "/Lintor.ini", text);
        ::chmod((root + "/Lintor.ini").c_str(), 0600);
        return root;
    }
    // Start-up's settings for the root folder: the passwords as read from the file, then taken.
    ProgramSettings& Start(const std::string& root, Mode mode = Mode::Window) {
        ProgramSettings& s = MainMod::Settings();
        s = ProgramSettings{};
        s.RootDir = root + "/";
        s.IniFileName = root + "/Lintor.ini";
        s.LoginPwd = MInfIniFileIO::ReadIniFile(s.IniFileName, "Settings", "LoginPwd");
        s.JournalPassword =
            MInfIniFileIO::ReadIniFile(s.IniFileName, "Settings", "JournalPassword");
        SettingSecrets::Take(s, mode);
        return s;
    }
    // What the keyring holds for the root folder's settings file and key.
    std::optional<std::string> InKeyring(const std::string& root, const std::string& key) const {
        return keyring_->Lookup(
            {"settings", fs::canonical(root + "/Lintor.ini").string(), "key", key});
    }
    // Options saving one password field.
    void SavePassword(ConfigRules::Field field, const std::string& password) {
        ConfigRules::Values values;
        values.texts[field] = password;
        bool changed[ConfigRules::FieldCount] = {};
        changed[field] = true;
        ConfigRules::SaveChanged(values, changed);
    }
    void SaveLoginPassword(const std::string& password) {
        SavePassword(ConfigRules::LoginPwd, password);
    }

    static std::unique_ptr<PrivateKeyring> keyring_;
    TestFiles::TempDir dir_;
    std::string log_;
};

std::unique_ptr<PrivateKeyring> KeyringTest::keyring_;

// The first start stores each password Lintor.ini holds in the keyring and removes only its line;
// the next start, with a file that holds none, takes them from the keyring.
TEST_F(KeyringTest, TheFirstStartMovesThePasswordsOutOfLintorIni) {
    const struct {
        const char* name;
        std::string before;
        std::string after;
        const char* login;
        const char* journal;
    } cases[] = {
        {"CrLfBoth",
         "; office settings\r\n[Settings]\r\nHost=http://te/te/servlet/VNServlet\r\n"
         "LoginId=office1\r\nLoginPwd=pw-Kx81!\r\nLoginUserId=clerk\r\n"
         "JournalPassword=jr-Q7 z\r\n\r\n[Other]\r\nLoginPwd=untouched\r\n",
         "; office settings\r\n[Settings]\r\nHost=http://te/te/servlet/VNServlet\r\n"
         "LoginId=office1\r\nLoginUserId=clerk\r\n\r\n[Other]\r\nLoginPwd=untouched\r\n",
         "pw-Kx81!", "jr-Q7 z"},
        {"LfLoginOnly", "[Settings]\nLoginId=a\nLoginPwd=\xC3\xA4-utf8\nPollPeriod=5",
         "[Settings]\nLoginId=a\nPollPeriod=5", "\xC3\xA4-utf8", ""},
        {"JournalOnly", "[Settings]\r\nJournalPassword = spaced \r\n", "[Settings]\r\n", "",
         "spaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        const std::string root = Root(c.name, c.before);
        const std::string ini = root + "/Lintor.ini";
        const ProgramSettings& s = Start(root);
        EXPECT_TRUE(s.PasswordsInKeyring) << log_;
        EXPECT_EQ(s.LoginPwd, c.login);
        EXPECT_EQ(s.JournalPassword, c.journal);
        EXPECT_EQ(ReadAll(ini), c.after);
        EXPECT_EQ(ModeOf(ini), 0600u);
        for (const auto& [key, value] :
             {std::pair{"LoginPwd", c.login}, std::pair{"JournalPassword", c.journal}}) {
            if (*value == '\0') {
                EXPECT_EQ(InKeyring(root, key), std::nullopt) << key;
                continue;
            }
            EXPECT_EQ(InKeyring(root, key), std::optional<std::string>(value)) << key;
            EXPECT_TRUE(Has(log_, std::string(key) + ") moved from Lintor.ini into the desktop's "
                                                     "keyring"))
                << log_;
            EXPECT_FALSE(Has(log_, value)) << "a password reached the log: " << log_;
        }

        const ProgramSettings& again = Start(root);
        EXPECT_TRUE(again.PasswordsInKeyring);
        EXPECT_EQ(again.LoginPwd, c.login);
        EXPECT_EQ(again.JournalPassword, c.journal);
        EXPECT_EQ(ReadAll(ini), c.after);
    }
    // Items a person recognises in a keyring manager.
    const std::string shown = keyring_->Describe(
        {"settings", fs::canonical(dir_.File("CrLfBoth") + "/Lintor.ini").string()});
    EXPECT_TRUE(Has(shown, "label = Lintor Transaction Engine password (" +
                               fs::canonical(dir_.File("CrLfBoth")).string() + "/Lintor.ini)"))
        << shown;
    EXPECT_TRUE(Has(shown, "label = Lintor shared print journal password (")) << shown;
}

// Each settings file has its own items: two root folders keep two passwords, a root reached
// through a link is the same settings file, and saving one root's password leaves the other's.
TEST_F(KeyringTest, TwoRootFoldersKeepTwoPasswordsApart) {
    const std::string a = Root("a", "[Settings]\r\nLoginPwd=pw-of-a\r\n");
    const std::string b = Root("b", "[Settings]\r\nLoginPwd=pw-of-b\r\n");
    EXPECT_EQ(Start(a).LoginPwd, "pw-of-a");
    EXPECT_EQ(Start(b).LoginPwd, "pw-of-b");
    fs::create_directory_symlink(a, dir_.File("link-to-a"));
    EXPECT_EQ(Start(dir_.File("link-to-a")).LoginPwd, "pw-of-a");

    Start(b);
    SaveLoginPassword("new-of-b");
    EXPECT_EQ(InKeyring(a, "LoginPwd"), std::optional<std::string>("pw-of-a"));
    EXPECT_EQ(InKeyring(b, "LoginPwd"), std::optional<std::string>("new-of-b"));
    EXPECT_EQ(Start(a).LoginPwd, "pw-of-a");
    EXPECT_EQ(Start(b).LoginPwd, "new-of-b");
}

// While the passwords live in the keyring, Options saves the TE password (and the shared
// journal's) there and never into Lintor.ini (one added by hand goes), and an emptied password
// removes its item.
TEST_F(KeyringTest, OptionsSavesThePasswordInTheKeyringAndNeverInTheFile) {
    const std::string root = Root("root", "[Settings]\r\nLoginId=id\r\nLoginPwd=first\r\n");
    const std::string ini = root + "/Lintor.ini";
    Start(root);
    SaveLoginPassword("second pw");
    EXPECT_EQ(MainMod::Settings().LoginPwd, "second pw");
    EXPECT_EQ(InKeyring(root, "LoginPwd"), std::optional<std::string>("second pw"));
    EXPECT_EQ(ReadAll(ini), "[Settings]\r\nLoginId=id\r\n");

    WriteBytes(ini, "[Settings]\r\nLoginId=id\r\nLoginPwd=typed-by-hand\r\n");
    SaveLoginPassword("third");
    EXPECT_EQ(InKeyring(root, "LoginPwd"), std::optional<std::string>("third"));
    EXPECT_EQ(ReadAll(ini), "[Settings]\r\nLoginId=id\r\n");

    SaveLoginPassword("");
    EXPECT_EQ(MainMod::Settings().LoginPwd, "");
    EXPECT_EQ(InKeyring(root, "LoginPwd"), std::nullopt);
    EXPECT_EQ(ReadAll(ini), "[Settings]\r\nLoginId=id\r\n");
    EXPECT_EQ(Start(root).LoginPwd, "");

    // The shared journal's password from Options takes the same road, as an item of its own.
    SaveLoginPassword("te-pw");
    SavePassword(ConfigRules::JournalPassword, "journal pw");
    EXPECT_EQ(InKeyring(root, "JournalPassword"), std::optional<std::string>("journal pw"));
    EXPECT_EQ(InKeyring(root, "LoginPwd"), std::optional<std::string>("te-pw"));
    EXPECT_EQ(ReadAll(ini), "[Settings]\r\nLoginId=id\r\n");
    EXPECT_EQ(Start(root).JournalPassword, "journal pw");
    SavePassword(ConfigRules::JournalPassword, "");
    EXPECT_EQ(InKeyring(root, "JournalPassword"), std::nullopt);
    EXPECT_EQ(InKeyring(root, "LoginPwd"), std::optional<std::string>("te-pw"));
    EXPECT_FALSE(Has(log_, "second pw") || Has(log_, "third") || Has(log_, "journal pw")) << log_;
}

// The alerts' header takes the passwords' road: out of Lintor.ini into an item of its own at the
// first start, and saved there by Options; it never reaches the log.
TEST_F(KeyringTest, TheAlertHeaderIsKeptAsThePasswordsAre) {
    const std::string root =
        Root("alerts", "[Settings]\r\nLoginId=id\r\nAlertHeader=Authorization: "
                       "Bearer T0KEN-1\r\nAlertUrl=https://a.example/\r\n");
    const std::string ini = root + "/Lintor.ini";
    const ProgramSettings& s = Start(root);
    EXPECT_TRUE(s.PasswordsInKeyring) << log_;
    EXPECT_EQ(s.AlertHeader, "Authorization: Bearer T0KEN-1");
    EXPECT_EQ(ReadAll(ini), "[Settings]\r\nLoginId=id\r\nAlertUrl=https://a.example/\r\n");
    EXPECT_EQ(InKeyring(root, "AlertHeader"),
              std::optional<std::string>("Authorization: Bearer T0KEN-1"));
    EXPECT_EQ(Start(root).AlertHeader, "Authorization: Bearer T0KEN-1");
    EXPECT_TRUE(Has(log_, "(AlertHeader) moved from Lintor.ini into the desktop's keyring"))
        << log_;

    SavePassword(ConfigRules::AlertHeader, "X-Key: T0KEN-2");
    EXPECT_EQ(InKeyring(root, "AlertHeader"), std::optional<std::string>("X-Key: T0KEN-2"));
    EXPECT_EQ(MainMod::Settings().AlertHeader, "X-Key: T0KEN-2");
    EXPECT_EQ(ReadAll(ini), "[Settings]\r\nLoginId=id\r\nAlertUrl=https://a.example/\r\n");
    SavePassword(ConfigRules::AlertHeader, "");
    EXPECT_EQ(InKeyring(root, "AlertHeader"), std::nullopt);
    EXPECT_FALSE(Has(log_, "T0KEN")) << log_;
}

// No keyring to use: the file keeps its password as today and Options writes it there,
// owner-only. A Secret Service that the bus could only start on demand is not started.
TEST_F(KeyringTest, WithoutAKeyringTheFileKeepsThePassword) {
    PrivateKeyring other_bus_only; // its bus; its keyring is paused below as a stalled one
    ASSERT_EQ(other_bus_only.Error(), "");
    TestFiles::TempDir plain;
    ChildProcess plain_bus = SpawnProcess(
        {"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + plain.File("bus")});
    for (int i = 0; i < 200 && !fs::exists(plain.File("bus")); ++i)
        ::usleep(50000);
    const std::string plain_address = "unix:path=" + plain.File("bus");

    const struct {
        const char* name;
        std::optional<std::string> bus;
        Mode mode;
        bool stalled;
    } cases[] = {
        {"NoSessionBus", std::nullopt, Mode::Window, false},
        {"ABusWithoutAKeyring", plain_address, Mode::Window, false},
        {"AKeyringThatDoesNotAnswer", other_bus_only.BusAddress(), Mode::Window, true},
        {"TheServiceWithAKeyringThere", keyring_->BusAddress(), Mode::Service, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        const std::string text = "[Settings]\r\nLoginId=id\r\nLoginPwd=file-pw\r\n";
        const std::string root = Root(c.name, text);
        const std::string ini = root + "/Lintor.ini";
        ::chmod(ini.c_str(), 0644);
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.bus);
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir_.File("no-runtime"));
        if (c.stalled)
            other_bus_only.Pause();
        const ProgramSettings& s = Start(root, c.mode);
        if (c.stalled)
            other_bus_only.Resume();
        EXPECT_FALSE(s.PasswordsInKeyring);
        EXPECT_EQ(s.LoginPwd, "file-pw");
        EXPECT_EQ(ReadAll(ini), text);
        EXPECT_EQ(InKeyring(root, "LoginPwd"), std::nullopt);
        EXPECT_FALSE(Has(log_, "file-pw")) << log_;

        SaveLoginPassword("options-pw");
        EXPECT_EQ(ReadAll(ini), "[Settings]\r\nLoginId=id\r\nLoginPwd=options-pw\r\n");
        EXPECT_EQ(ModeOf(ini), 0600u);
        EXPECT_EQ(InKeyring(root, "LoginPwd"), std::nullopt);
    }
    // The plain bus could have started gnome-keyring on demand: it was not asked to.
    {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", plain_address);
        ChildProcess ask = SpawnProcess(
            {"/bin/sh", "-c",
             "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
             "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets > \"$1\"",
             "sh", plain.File("owned")});
        ASSERT_TRUE(ask.Wait(30000));
        EXPECT_TRUE(Has(ReadAll(plain.File("owned")), "boolean false"))
            << ReadAll(plain.File("owned"));
    }
    plain_bus.Terminate(2000);
}

// A password that is no UTF-8 text cannot go over the bus: it stays in the file, said once.
TEST_F(KeyringTest, APasswordThatIsNoUtf8TextStaysInTheFile) {
    const std::string text = "[Settings]\r\nLoginPwd=p\xE4ss\r\n";
    const std::string root = Root("latin1", text);
    const ProgramSettings& s = Start(root);
    EXPECT_FALSE(s.PasswordsInKeyring);
    EXPECT_EQ(s.LoginPwd, "p\xE4ss");
    EXPECT_EQ(ReadAll(root + "/Lintor.ini"), text);
    EXPECT_TRUE(Has(log_, "the desktop's keyring cannot be used (the password is not UTF-8 text)"))
        << log_;
}

// Last in this file: it locks the program's keyring. A locked keyring whose prompt is dismissed
// (no display can show it) refuses: the file stays byte for byte with its passwords in use, one
// log line says why; a password already in the keyring cannot be read, and Options' save
// raises, changing nothing.
TEST_F(KeyringTest, ALockedKeyringRefusesAndTheFileStaysAsItIs) {
    const std::string kept = Root("kept", "");
    WriteBytes(kept + "/Lintor.ini", "[Settings]\r\nLoginPwd=kept-pw\r\n");
    Start(kept); // into the keyring while it is open
    ASSERT_EQ(InKeyring(kept, "LoginPwd"), std::optional<std::string>("kept-pw"));
    ASSERT_TRUE(keyring_->Lock());

    log_.clear();
    const std::string text = "[Settings]\r\nLoginPwd=locked-pw\nJournalPassword=j-pw\r\n";
    const std::string root = Root("locked", text);
    const ProgramSettings& s = Start(root);
    EXPECT_FALSE(s.PasswordsInKeyring);
    EXPECT_EQ(s.LoginPwd, "locked-pw");
    EXPECT_EQ(s.JournalPassword, "j-pw");
    EXPECT_EQ(ReadAll(root + "/Lintor.ini"), text);
    const size_t said = log_.find("Error: the desktop's keyring cannot be used (");
    ASSERT_NE(said, std::string::npos) << log_;
    EXPECT_EQ(log_.find("keyring", log_.find('\n', said)), std::string::npos) << log_;
    EXPECT_FALSE(Has(log_, "locked-pw") || Has(log_, "j-pw")) << log_;

    log_.clear();
    const ProgramSettings& from_keyring = Start(kept);
    EXPECT_FALSE(from_keyring.PasswordsInKeyring);
    EXPECT_EQ(from_keyring.LoginPwd, "");
    EXPECT_TRUE(Has(log_, "Error: the desktop's keyring cannot be used (")) << log_;

    MainMod::Settings().PasswordsInKeyring = true; // as if it locked after the start
    MainMod::Settings().LoginPwd = "before-Wq3";
    try {
        SaveLoginPassword("after-Zq9");
        ADD_FAILURE() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 40000);
        EXPECT_TRUE(Has(e.description, "The desktop's keyring did not take the Transaction "
                                       "Engine password"))
            << e.description;
    }
    EXPECT_EQ(MainMod::Settings().LoginPwd, "before-Wq3");
    EXPECT_EQ(ReadAll(kept + "/Lintor.ini"), "[Settings]\r\n");
    EXPECT_FALSE(Has(log_, "after-Zq9")) << log_;
}

} // namespace
