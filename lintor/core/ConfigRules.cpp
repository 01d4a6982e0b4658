// The Options dialog's rules: entry rules, leaving checks, Done checks and saving.
#include "lintor/core/ConfigRules.h"

#include "common/Convert.h"
#include "common/DateTime.h"
#include "common/Error.h"
#include "lintor/core/AlertSender.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/PollHours.h"
#include "lintor/core/SettingSecrets.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/PgJournal.h"
#include "platform/Printers.h"

#include <strings.h>
#include <sys/stat.h>

namespace ConfigRules {

namespace {

// The settings file's key of each field, in the Field order.
constexpr const char* kKeys[FieldCount] = {
    "PrinterName", "PrintCopies",     "PollPeriod",      "SignalInterval", "AutoStart",
    "Debug",       "CleanUpTime",     "DaysToKeepFiles", "Host",           "Proxy",
    "TimeOut",     "LoginId",         "LoginPwd",        "LoginUserId",    "PrintAttempts",
    "JournalUrl",  "JournalPassword", "StationName",     "PollHours",      "AlertUrl",
    "AlertHeader"};

// Lintor.ini holds the password: once the dialog writes to it, it is readable by its owner only.
void WriteKey(Field field, const std::string& value) {
    MainMod::WriteIniSetting(kKeys[field], value);
    const std::string& file = MainMod::Settings().IniFileName;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(file.c_str(), st.st_mode & 0700);
}

// The sender's reasons begin with their key ("AlertUrl: ..."); the dialog names its field.
std::string AfterKey(const std::string& reason) {
    const size_t colon = reason.find(": ");
    return colon == std::string::npos ? reason : reason.substr(colon + 2);
}

// Fields hold digits only, so a number field's text reads as a whole number.
int32_t Number(const std::string& text) {
    return Convert::TextToInt32(text);
}

} // namespace

std::optional<Field> FieldOfKey(const std::string& key) {
    for (int i = 0; i < FieldCount; ++i)
        if (::strcasecmp(kKeys[i], key.c_str()) == 0)
            return static_cast<Field>(i);
    return std::nullopt;
}

EntryRule RuleOf(Field field) {
    switch (field) {
    case TimeOut:
    case SignalInterval:
    case PrintCopies:
        return EntryRule{true, false, 3};
    case PollPeriod:
        return EntryRule{true, false, 5};
    case DaysToKeepFiles:
    case PrintAttempts:
        return EntryRule{true, false, 2};
    case CleanUpTime:
        return EntryRule{true, true, 8};
    case StationName:
        return EntryRule{false, false, 64};
    default:
        return EntryRule{};
    }
}

bool Admits(const EntryRule& rule, const std::string& text) {
    if (rule.max_length > 0 && text.size() > static_cast<size_t>(rule.max_length))
        return false;
    if (!rule.digits_only)
        return true;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (rule.colon_too && c == ':')))
            return false;
    return true;
}

LeaveResult LeaveNumberField(Field field, const std::string& text) {
    if (text.empty())
        return LeaveResult{"1", ""};
    const double value = Convert::ParseNumber(text).value_or(0);
    if (value < 1)
        return LeaveResult{text, "Minimum value is 1."};
    // The settings file's numbers are read back as 16-bit integers: a larger one would stop the
    // next start, so it is refused here.
    if (field == PollPeriod && value > 32767)
        return LeaveResult{text, "Maximum value is 32767."};
    return LeaveResult{text, ""};
}

std::string LeaveCleanUpTime(const std::string& text) {
    return text.empty() ? std::string("0:00") : text;
}

std::optional<Field> CheckDone(const Values& values, CError& error) {
    const bool raise = error.raise_runtime_error;
    error.raise_runtime_error = false;
    std::optional<Field> failed;
    const std::string src = "frmConfig:cmdDone_Click";
    if (values.texts[LoginId].empty()) {
        error.RaiseMsg(10001, src, {"Login ID"});
        failed = LoginId;
    } else if (values.texts[LoginUserId].empty()) {
        error.RaiseMsg(10001, src, {"User ID"});
        failed = LoginUserId;
    } else if (values.texts[Host].empty()) {
        error.RaiseMsg(10001, src, {"Varnel Transaction Engine URL"});
        failed = Host;
    } else if (!MainMod::IsTeUrl(values.texts[Host])) {
        // The table's words, then what the URL must look like.
        error.RaiseMsg(10002, src, {"Varnel Transaction Engine URL"});
        error.err_desc += " The URL must end in /te/servlet/VNServlet, e.g. "
                          "https://te.example.com/te/servlet/VNServlet.";
        failed = Host;
    } else if (const std::string port = MainMod::TeUrlPortProblem(values.texts[Host]);
               !port.empty()) {
        error.Raise(10002, src, "Invalid Varnel Transaction Engine URL: " + port, 2);
        failed = Host;
    } else if (std::string why; !PgJournal::UsableUrl(values.texts[JournalUrl], why)) {
        error.Raise(10002, src, "Invalid Shared Journal URL: " + why, 2);
        failed = JournalUrl;
    } else if (std::vector<std::string> problems;
               !::PollHours::Parse(values.texts[PollHours], problems)) {
        std::string text = "Invalid Working Hours:";
        for (const std::string& problem : problems)
            text += "\n" + problem;
        error.Raise(10002, src, text, 2);
        failed = PollHours;
    } else if (const std::string& url = values.texts[AlertUrl];
               !Convert::TrimBlanks(url).empty() && !AlertSender::CheckUrl(url).empty()) {
        error.Raise(10002, src, "Invalid Alert URL: " + AfterKey(AlertSender::CheckUrl(url)), 2);
        failed = AlertUrl;
    } else if (const std::string& header = values.texts[AlertHeader];
               !Convert::TrimBlanks(header).empty() && !AlertSender::CheckHeader(header).empty()) {
        // The reason never holds the header's value.
        error.Raise(10002, src,
                    "Invalid Alert Header: " + AfterKey(AlertSender::CheckHeader(header)), 2);
        failed = AlertHeader;
    }
    error.raise_runtime_error = raise;
    return failed;
}

void SaveChanged(const Values& values, const bool (&changed)[FieldCount]) {
    MainMod::ProgramSettings& s = MainMod::Settings();
    for (int i = 0; i < FieldCount; ++i) {
        if (!changed[i])
            continue;
        const Field field = static_cast<Field>(i);
        const std::string& text = values.texts[i];
        switch (field) {
        case PrinterName: {
            s.PrinterName = text;
            s.PrinterDriver.clear();
            s.PrinterPort.clear();
            for (const auto& printer : Printers::List()) {
                if (printer.device == text) {
                    s.PrinterDriver = printer.driver;
                    s.PrinterPort = printer.port;
                    break;
                }
            }
            WriteKey(field, text);
            break;
        }
        case PrintCopies:
            s.PrintCopies = Number(text);
            WriteKey(field, text);
            break;
        case PollPeriod:
            s.PollPeriod = Number(text);
            WriteKey(field, text);
            break;
        case SignalInterval:
            s.SignalInterval = Number(text);
            WriteKey(field, text);
            break;
        case AutoStart:
            s.AutoStart = values.auto_start;
            WriteKey(field, values.auto_start ? "True" : "False");
            break;
        case Debug:
            s.Debug = values.debug;
            WriteKey(field, values.debug ? "True" : "False");
            break;
        case CleanUpTime: {
            const auto time = DateTime::Parse(text);
            if (!time)
                PlatformError::Raise(PlatformError::TypeMismatch);
            s.CleanUpTime = time->TimeOfDay();
            WriteKey(field, s.CleanUpTime.Format("HH:NN:SS"));
            break;
        }
        case DaysToKeepFiles:
            s.DaysToKeepFiles = Number(text);
            WriteKey(field, text);
            break;
        case Host:
        case Proxy:
        case TimeOut:
            // Taken at the next start only.
            WriteKey(field, text);
            break;
        case LoginId:
            s.LoginId = text;
            WriteKey(field, text);
            break;
        case LoginPwd:
            // Into the desktop's keyring when the passwords live there, never into the file.
            if (!SettingSecrets::SavePassword(s, kKeys[field], text)) {
                s.LoginPwd = text;
                WriteKey(field, text);
            }
            break;
        case LoginUserId:
            s.LoginUserId = text;
            WriteKey(field, text);
            break;
        case PrintAttempts:
            s.PrintAttempts = Number(text);
            WriteKey(field, text);
            break;
        case JournalUrl:
        case StationName:
            // The journal is opened at the start: taken at the next one.
            WriteKey(field, text);
            break;
        case JournalPassword:
            // Kept as the TE password is; the journal takes it at the next start.
            if (!SettingSecrets::SavePassword(s, kKeys[field], text))
                WriteKey(field, text);
            break;
        case PollHours: {
            // Checked by CheckDone: hours that do not read stay as they were.
            std::vector<std::string> problems;
            if (const auto hours = ::PollHours::Parse(text, problems))
                s.PollHours = *hours;
            WriteKey(field, text);
            break;
        }
        case AlertUrl:
            // The alerts' sender is made at the start: taken at the next one.
            WriteKey(field, text);
            break;
        case AlertHeader:
            // A secret kept as the passwords are; taken at the next start.
            if (!SettingSecrets::SavePassword(s, kKeys[field], text))
                WriteKey(field, text);
            break;
        case FieldCount:
            break;
        }
    }
}

bool NeedsRestart(const bool (&changed)[FieldCount]) {
    return changed[Host] || changed[Proxy] || changed[TimeOut] || changed[AutoStart] ||
           changed[JournalUrl] || changed[JournalPassword] || changed[StationName] ||
           changed[AlertUrl] || changed[AlertHeader];
}

} // namespace ConfigRules
