// Where the settings' secrets (the TE's LoginPwd, the shared journal's JournalPassword, the
// alerts' AlertHeader, which may carry a token) live: the desktop's keyring when the window finds
// one, else a systemd credential, else Lintor.ini.
#pragma once

#include "lintor/core/Settings.h"

#include <string>

namespace SettingSecrets {

// The credential that stands for a setting: "lintor." + its key (lintor.LoginPwd).
std::string CredentialName(const std::string& key);

enum class Mode {
    Window,  // the windowed program: the desktop's keyring when one runs
    Service, // the print station without a window: no keyring
};

// Takes the passwords into the settings once Lintor.ini has been read and the log file opened,
// logging where they came from (never a password).
//
// With a keyring (Window mode): a password that Lintor.ini holds is stored in the keyring, read
// back, and only then its line removed from the file; a password the file does not hold comes
// from the keyring. If the keyring refuses, the file stays as it is, its passwords are used, and
// one log line says why. Without a keyring: a systemd credential (CredentialName) when one is
// given, else the file's.
void Take(MainMod::ProgramSettings& s, Mode mode);

// Saves a secret the Options dialog took (`key`: LoginPwd, JournalPassword or AlertHeader)
// while the passwords live in the keyring: into the keyring (an empty one removes its item) and
// never into Lintor.ini, then sets it in the settings. Raises RuntimeError 40000 when the keyring
// refuses (logged too; nothing changes). False, with nothing done, when the passwords live in
// Lintor.ini: the caller writes it there.
bool SavePassword(MainMod::ProgramSettings& s, const std::string& key, const std::string& password);

} // namespace SettingSecrets
