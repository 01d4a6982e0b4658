// The advice on a setting to change: the window's menu wording or the settings file's keys.
#include "lintor/core/SettingAdvice.h"

#include "common/MInfCommon.h"
#include "common/MInfDisplay.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/SettingSecrets.h"
#include "lintor/core/Settings.h"

namespace SettingAdvice {

namespace {

// The settings file as the service's user finds it: its full path once the settings are read.
std::string SettingsFile() {
    const std::string& file = MainMod::Settings().IniFileName;
    return file.empty() ? std::string("Lintor.ini") : file;
}

// A refused login's text without a window.
std::string TeLoginFailedInTheFile() {
    return "Login to the Varnel\u2122 Exchange failed.\r\n\r\nCheck the settings LoginId, LoginPwd "
           "and LoginUserId in " +
           SettingsFile() + " (or the service's credential " +
           SettingSecrets::CredentialName("LoginPwd") + " when it is given one).";
}

} // namespace

std::string TeLoginFailed() {
    return MInfDisplay::WindowShown() ? std::string(kTeLoginFailed) : TeLoginFailedInTheFile();
}

bool IsTeLoginFailed(std::string_view one_line) {
    return one_line == MInfCommon::OneLine(kTeLoginFailed) ||
           one_line == MInfCommon::OneLine(TeLoginFailedInTheFile());
}

std::string TeUrlNotSet() {
    if (MInfDisplay::WindowShown())
        return "TE URL not set correctly.  Go to Tools, then Options to set login details.";
    return "TE URL not set correctly.  Set Host in " + SettingsFile() +
           " to the TE's URL, ending in /te/servlet/VNServlet (e.g. "
           "https://te.example.com/te/servlet/VNServlet).";
}

} // namespace SettingAdvice
