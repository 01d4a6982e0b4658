// The TE password end to end: the real windowed lintor with a real Secret Service on its session
// bus moves the password out of Lintor.ini and still logs in to te-sim, also on a start where
// only the keyring has it; without a keyring the file keeps it; the service takes it from a
// systemd credential and leaves a keyring alone. The account's password differs from every other
// setting, so finding it in a log file means a leak.
#include "common/MInfIniFileIO.h"
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tesim/TeSimTestSupport.h"
#include "tests/tools/PrivateKeyring.h"
#include "tests/tools/RunProgram.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

using namespace e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kPassword = "te-Pw-83kq";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class KeyringE2e : public ::testing::Test {
protected:
    void Arrange() {
        RunOptions options;
        options.ready = 1;
        options.password = kPassword;
        run_ = std::make_unique<AutoPrintRun>(options);
        ASSERT_EQ(run_->SetupError(), "");
    }
    bool AllPrinted(int times) const {
        for (const QueuedDocument& doc : run_->ReadyDocuments())
            if (run_->PrintedCount(doc.bytes) < times)
                return false;
        return true;
    }
    std::string Ini() const { return run_->RootDir() + "/Lintor.ini"; }
    std::optional<std::string> InKeyring(const TestFiles::PrivateKeyring& keyring) const {
        return keyring.Lookup({"settings", fs::canonical(Ini()).string(), "key", "LoginPwd"});
    }
    // Nothing of the password in the log files or on standard error.
    void ExpectNoPasswordShown() const {
        EXPECT_FALSE(Has(run_->LogText(), kPassword)) << run_->LogText();
        EXPECT_FALSE(Has(run_->LintorErrors(), kPassword)) << run_->LintorErrors();
    }
    std::unique_ptr<AutoPrintRun> run_;
};

// With a keyring on the window's bus the password leaves Lintor.ini (the rest of the file byte
// for byte) and the login works, also on the next start, when only the keyring has it. Without
// one the file stays as it is and the bus's on-demand keyring is not started.
TEST_F(KeyringE2e, TheWindowMovesThePasswordIntoTheKeyringAndStillLogsIn) {
    for (const bool with_keyring : {true, false}) {
        SCOPED_TRACE(with_keyring ? "keyring" : "no keyring");
        Arrange();
        std::unique_ptr<TestFiles::PrivateKeyring> keyring;
        if (with_keyring) {
            keyring = std::make_unique<TestFiles::PrivateKeyring>(run_->BusAddress());
            ASSERT_EQ(keyring->Error(), "");
        }
        const std::string before = TestFiles::ReadAll(Ini());
        std::string after = before;
        if (with_keyring)
            after.erase(after.find("LoginPwd=" + kPassword + "\r\n"),
                        std::string("LoginPwd=\r\n").size() + kPassword.size());

        ASSERT_TRUE(run_->StartLintor());
        ASSERT_TRUE(WaitUntil([&] { return AllPrinted(1); }, 120s))
            << run_->LintorErrors() << run_->LogText();
        const int logins = run_->TeLogins();
        EXPECT_GE(logins, 1);
        // Before the exit, which writes the search fields.
        EXPECT_EQ(TestFiles::ReadAll(Ini()), after);
        EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();
        EXPECT_EQ(Has(TestFiles::ReadAll(Ini()), "LoginPwd=" + kPassword + "\r\n"), !with_keyring);
        struct stat st {};
        ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        if (with_keyring) {
            EXPECT_EQ(InKeyring(*keyring), std::optional<std::string>(kPassword));
            EXPECT_TRUE(Has(run_->LogText(), "(LoginPwd) moved from Lintor.ini into the desktop's "
                                             "keyring"))
                << run_->LogText();
            // The next start has the password from the keyring only.
            ASSERT_EQ(tesim_test::Control(run_->Te(), "requeue").status, 200);
            ASSERT_TRUE(run_->StartLintor());
            ASSERT_TRUE(WaitUntil([&] { return AllPrinted(2); }, 120s))
                << run_->LintorErrors() << run_->LogText();
            EXPECT_GT(run_->TeLogins(), logins);
            EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();
            EXPECT_FALSE(Has(TestFiles::ReadAll(Ini()), "LoginPwd"));
        } else {
            TestFiles::TempDir out;
            TestFiles::RunProgram({"/bin/sh", "-c",
                                   "exec dbus-send --bus=\"$1\" --print-reply "
                                   "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                   "org.freedesktop.DBus.NameHasOwner "
                                   "string:org.freedesktop.secrets > \"$2\"",
                                   "sh", run_->BusAddress(), out.File("owned")},
                                  out.File("err"));
            EXPECT_TRUE(Has(TestFiles::ReadAll(out.File("owned")), "boolean false"))
                << TestFiles::ReadAll(out.File("owned"));
            EXPECT_TRUE(Has(run_->LogText(), "No desktop keyring (no Secret Service runs on the "
                                             "session bus)"))
                << run_->LogText();
        }
        ExpectNoPasswordShown();
        run_.reset();
    }
}

// The service takes the password from its systemd credential when Lintor.ini has none, logs in
// with it, and leaves a keyring on its bus alone.
TEST_F(KeyringE2e, TheServiceLogsInWithTheSystemdCredential) {
    Arrange();
    TestFiles::PrivateKeyring keyring(run_->BusAddress());
    ASSERT_EQ(keyring.Error(), "");
    MInfIniFileIO::DeleteIniKey(Ini(), "Settings", "LoginPwd");
    const std::string text = TestFiles::ReadAll(Ini());
    ASSERT_FALSE(Has(text, kPassword));

    TestFiles::TempDir credentials;
    const std::string file = credentials.File("lintor.LoginPwd");
    ASSERT_TRUE(TestFiles::WriteBytes(file, kPassword + "\n"));
    ::chmod(file.c_str(), 0400);
    ASSERT_TRUE(run_->StartService(true, {"CREDENTIALS_DIRECTORY=" + credentials.Path().string()}));
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(1); }, 120s))
        << run_->LintorErrors() << run_->LogText();
    EXPECT_GE(run_->TeLogins(), 1);
    EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();
    EXPECT_TRUE(Has(run_->LogText(),
                    "The Transaction Engine password comes from the credential lintor.LoginPwd"))
        << run_->LogText();
    EXPECT_EQ(TestFiles::ReadAll(Ini()), text);
    EXPECT_EQ(InKeyring(keyring), std::nullopt);
    ExpectNoPasswordShown();
}

} // namespace
