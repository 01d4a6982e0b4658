// The settings' passwords: moved into the desktop's keyring and read from there, or taken from a
// systemd credential or Lintor.ini.
#include "lintor/core/SettingSecrets.h"

#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfIniFileIO.h"
#include "lintor/core/LogMod.h"
#include "platform/SecretStore.h"
#include "platform/ServiceCredential.h"

#include <cstdlib>

namespace SettingSecrets {

namespace {

const char* const kSection = "Settings";
const char* const kCrLf = "\r\n";

// Each password: its key, what it opens (for labels and log lines), where the settings hold it.
struct Secret {
    const char* key;
    const char* what;
    std::string MainMod::ProgramSettings::*member;
};
const Secret kSecrets[] = {
    {"LoginPwd", "Transaction Engine password", &MainMod::ProgramSettings::LoginPwd},
    {"JournalPassword", "shared print journal password",
     &MainMod::ProgramSettings::JournalPassword},
    {"AlertHeader", "alert header", &MainMod::ProgramSettings::AlertHeader},
};

// The settings file as the keyring's items name it: its full path with links resolved, so that
// the same file reached by another path finds the same items.
std::string SettingsFileId(const std::string& ini) {
    if (char* real = ::realpath(ini.c_str(), nullptr)) {
        std::string id = real;
        std::free(real);
        return id;
    }
    return ini;
}

std::string Label(const Secret& secret, const std::string& file_id) {
    return std::string("Lintor ") + secret.what + " (" + file_id + ")";
}

// Moves what Lintor.ini holds into the keyring and takes every password from there. False, with
// why, at the keyring's first refusal: then nothing more is asked of it.
bool FromKeyring(MainMod::ProgramSettings& s, std::string& why) {
    const std::string file_id = SettingsFileId(s.IniFileName);
    for (const Secret& secret : kSecrets) {
        const std::string in_file = MInfIniFileIO::ReadIniFile(s.IniFileName, kSection, secret.key);
        if (in_file.empty()) {
            const SecretStore::Found found = SecretStore::Lookup(file_id, secret.key);
            if (!found.ok) {
                why = found.error;
                return false;
            }
            if (found.found)
                s.*secret.member = found.value;
            continue;
        }
        if (!SecretStore::Store(file_id, secret.key, Label(secret, file_id), in_file, why))
            return false;
        // Only a password that reads back whole leaves the file.
        const SecretStore::Found back = SecretStore::Lookup(file_id, secret.key);
        if (!back.ok || !back.found || back.value != in_file) {
            why = !back.ok ? back.error : "the keyring did not give the password back as stored";
            return false;
        }
        s.*secret.member = in_file;
        try {
            MInfIniFileIO::DeleteIniKey(s.IniFileName, kSection, secret.key);
            LogMod::LogIt(std::string("The ") + secret.what + " (" + secret.key +
                              ") moved from Lintor.ini into the desktop's keyring" + kCrLf,
                          true);
        } catch (const RuntimeError& e) {
            LogMod::LogIt(std::string("Error: the ") + secret.what + " (" + secret.key +
                          ") is in the desktop's keyring now, but Lintor.ini still holds it: " +
                          e.description + kCrLf);
        }
    }
    return true;
}

bool HoldsPassword(const std::string& ini) {
    for (const Secret& secret : kSecrets)
        if (!MInfIniFileIO::ReadIniFile(ini, kSection, secret.key).empty())
            return true;
    return false;
}

// A systemd credential, when one is given, in place of the file's password.
void FromCredentials(MainMod::ProgramSettings& s) {
    for (const Secret& secret : kSecrets) {
        const std::string name = CredentialName(secret.key);
        const ServiceCredential::Credential credential = ServiceCredential::Read(name);
        if (credential.status == ServiceCredential::Credential::Taken) {
            s.*secret.member = credential.value;
            LogMod::LogIt(std::string("The ") + secret.what + " comes from the credential " + name +
                              kCrLf,
                          true);
        } else if (credential.status == ServiceCredential::Credential::Refused) {
            LogMod::LogIt(std::string("Error: the credential ") + name + " is not used (" +
                          credential.why + "); the " + secret.what + " comes from Lintor.ini" +
                          kCrLf);
        }
    }
}

} // namespace

std::string CredentialName(const std::string& key) {
    return "lintor." + key;
}

void Take(MainMod::ProgramSettings& s, Mode mode) {
    s.PasswordsInKeyring = false;
    if (mode == Mode::Window) {
        std::string why;
        if (SecretStore::Available(why)) {
            if (FromKeyring(s, why)) {
                s.PasswordsInKeyring = true;
                return;
            }
            // The passwords read from the file stand; any already moved is known from above.
            for (const Secret& secret : kSecrets) {
                const std::string in_file =
                    MInfIniFileIO::ReadIniFile(s.IniFileName, kSection, secret.key);
                if (!in_file.empty())
                    s.*secret.member = in_file;
            }
            LogMod::LogIt("Error: the desktop's keyring cannot be used (" + why +
                          "); the passwords stay in Lintor.ini" + kCrLf);
        } else if (HoldsPassword(s.IniFileName)) {
            LogMod::LogIt(
                "No desktop keyring (" + why + "); the passwords stay in Lintor.ini" + kCrLf, true);
        }
    }
    FromCredentials(s);
}

bool SavePassword(MainMod::ProgramSettings& s, const std::string& key,
                  const std::string& password) {
    if (!s.PasswordsInKeyring)
        return false;
    const Secret* found = nullptr;
    for (const Secret& secret : kSecrets)
        if (key == secret.key)
            found = &secret;
    if (found == nullptr)
        return false;
    const Secret& secret = *found;
    const std::string file_id = SettingsFileId(s.IniFileName);
    std::string why;
    const bool saved = password.empty() ? SecretStore::Remove(file_id, secret.key, why)
                                        : SecretStore::Store(file_id, secret.key,
                                                             Label(secret, file_id), password, why);
    if (!saved) {
        const std::string message = std::string("The desktop's keyring did not take the ") +
                                    secret.what + " (" + why + "); it was not saved.";
        LogMod::LogIt("Error: " + message + kCrLf);
        throw RuntimeError(40000, "SettingSecrets:SavePassword", message);
    }
    s.*secret.member = password;
    // A password written into the file by hand meanwhile goes too: the keyring's is the one.
    MInfIniFileIO::DeleteIniKey(s.IniFileName, kSection, secret.key);
    return true;
}

} // namespace SettingSecrets
