// The desktop's keyring: passwords kept by a Secret Service on the session bus (libsecret), one
// item for each settings file and key.
#pragma once

#include <string>

namespace SecretStore {

// The attributes of an item, as a keyring manager or `secret-tool` shows and finds them:
// "settings" the settings file's full path, "key" the setting's name (LoginPwd).
inline constexpr const char* kSettingsAttribute = "settings";
inline constexpr const char* kKeyAttribute = "key";

// True when a Secret Service runs on the session bus now and answers: a service that the bus
// could only start on demand does not count, and nothing is started. Without a session bus
// (no DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus) the answer is false at once; the
// connection and both questions are limited to a few seconds. `why` says why not.
bool Available(std::string& why);

// What a lookup found.
struct Found {
    bool ok = false;    // the keyring answered
    bool found = false; // it holds an item for the file and key
    std::string value;
    std::string error; // why not ok; never holds the secret
};

// The item of the settings file and key. A locked keyring may ask the user to unlock it; every
// call ends within a minute, also when nobody answers.
Found Lookup(const std::string& settings_file, const std::string& key);

// Stores the secret as the item of the settings file and key in the default keyring (replacing
// an earlier one), labelled for the user. False, with why in `error`, when the keyring refuses.
bool Store(const std::string& settings_file, const std::string& key, const std::string& label,
           const std::string& secret, std::string& error);

// Removes the item of the settings file and key; true also when there was none.
bool Remove(const std::string& settings_file, const std::string& key, std::string& error);

} // namespace SecretStore
