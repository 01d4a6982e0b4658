// Where the user changes a setting, said as the program's face allows: the window points at its
// Tools > Options dialog; without a window (the print station's service) a text names the
// Lintor.ini setting to change instead.
#pragma once

#include <string>
#include <string_view>

namespace SettingAdvice {

// The text of a login the TE refused: kTeLoginFailed in the window; without one, the same first
// line, then the settings that hold the login (LoginId, LoginPwd, LoginUserId) and the file.
std::string TeLoginFailed();
// True when the description (as MInfCommon::OneLine shows it) is a refused login's text, in
// either wording.
bool IsTeLoginFailed(std::string_view one_line);

// The text of a search or a poll without a usable TE URL: in the window, the menu to set it;
// without one, the setting Host, the file and the form the URL must have.
std::string TeUrlNotSet();

} // namespace SettingAdvice
