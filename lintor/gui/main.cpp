// The document printer `lintor`: its command line, the start-up of the window (splash window,
// settings and their problems, the day's log file, the main window) and the stop request of
// SIGTERM and SIGINT, which closes the main window through its usual closing rules.
#include "common/CError.h"
#include "common/Error.h"
#include "common/MInfDisplay.h"
#include "lintor/core/CommandLine.h"
#include "lintor/core/InstanceLock.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/Service.h"
#include "lintor/core/SettingSecrets.h"
#include "lintor/core/Settings.h"
#include "lintor/core/SettingsCheck.h"
#include "lintor/core/SignalEvents.h"
#include "lintor/gui/AppIcon.h"
#include "lintor/gui/DeskPresence.h"
#include "lintor/gui/QtDisplay.h"
#include "lintor/gui/frmConfig.h"
#include "lintor/gui/frmMain.h"
#include "lintor/gui/frmSplash.h"

#include <QApplication>
#include <QStatusBar>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

void PrintUsage() {
    std::fputs(CommandLine::UsageLines().c_str(), stdout);
    std::fputs(
        "\n"
        "The document printer: finds documents in the Transaction Engine's print queue and\n"
        "prints them on a local printer, on request from its search window or unattended by\n"
        "polling the queue (Auto Print). The window needs a desktop session (or Xvfb).\n"
        "\n",
        stdout);
    std::fputs(CommandLine::OptionLines().c_str(), stdout);
    std::fputs(
        "\n"
        "One lintor runs on a root folder at a time, windowed or not. Any other argument that\n"
        "starts with \"-\" is refused (exit status 2), except the toolkit's own options that the\n"
        "window takes (-platform NAME, -style NAME, -session ID, ...); a root folder whose name\n"
        "starts with \"-\" is given as ./-NAME.\n"
        "\n"
        "ROOT_FOLDER (default: the folder that holds the program; the arguments that are no\n"
        "option, joined with blanks, are its path) holds:\n"
        "  Lintor.ini   the settings, section [Settings]: Host (the TE URL), LoginId, LoginPwd,\n"
        "               LoginUserId, PrinterName, PrintCopies, AcrobatExe (the PDF viewer and\n"
        "               print host), AutoStart, PollPeriod, ... (Tools > Options writes them).\n"
        "               Checked at every start (and by --check): the window shows the\n"
        "               problems and opens Options; the service does not start on an error.\n"
        "               Booleans take True/False (also Yes/No, On/Off, 1/0). A PrinterName\n"
        "               that is not installed stops the service; the window prints on the\n"
        "               default printer instead and says so.\n"
        "  carrow       the transfer handler, started for every request to the TE\n"
        "  pagrin       the PDF print handler, started for every document printed\n"
        "  temp/        job files and downloaded documents (made when missing)\n"
        "  logs/        the activity log, one file a day: LINTR-YYYYMMDD.log\n"
        "\n"
        "Environment:\n"
        "  CUPS_SERVER, PRINTER, LPDEST  the print server, and the default printer used when\n"
        "                                Lintor.ini names none\n"
        "  LINTOR_REGISTRY               the registry file where the PDF host is looked up when\n"
        "                                Lintor.ini names no AcrobatExe (default\n"
        "                                $XDG_CONFIG_HOME/lintor/registry.reg, else\n"
        "                                $HOME/.config/lintor/registry.reg)\n"
        "  DISPLAY, WAYLAND_DISPLAY,     the desktop the windows open on (offscreen for none)\n"
        "  QT_QPA_PLATFORM\n"
        "  DBUS_SESSION_BUS_ADDRESS      the session bus the PDF host serves on, and where the\n"
        "                                window looks for the desktop's keyring (LoginPwd and\n"
        "                                JournalPassword move there from Lintor.ini)\n"
        "  CREDENTIALS_DIRECTORY         systemd's credentials: lintor.LoginPwd and\n"
        "                                lintor.JournalPassword there stand for the passwords\n"
        "                                when no keyring is used (always with --service)\n"
        "  http_proxy, https_proxy,      proxy settings of the transfer handler (a Proxy in\n"
        "  all_proxy, no_proxy           Lintor.ini comes first)\n"
        "\n"
        "SIGTERM and SIGINT close the program as its File > Exit does, once a running\n"
        "operation has ended.\n",
        stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Read before anything else: a command line that is refused makes nothing and needs no
    // display, nor do the modes without a window.
    const CommandLine::Parsed command = CommandLine::Parse(argc, argv);
    if (!command.error.empty()) {
        std::fprintf(stderr, "lintor: %s\n%sTry 'lintor --help' for more.\n", command.error.c_str(),
                     CommandLine::UsageLines().c_str());
        return 2;
    }
    switch (command.mode) {
    case CommandLine::Mode::Help:
        PrintUsage();
        return 0;
    case CommandLine::Mode::Version:
        std::printf("lintor %s\n", MainMod::ProgramVersion().c_str());
        return 0;
    case CommandLine::Mode::Status:
        return Service::Status(command.root, command.Has("--json"));
    case CommandLine::Mode::Check:
        return SettingsCheck::Command(command.root, command.root_given);
    case CommandLine::Mode::Service:
        // A stop that comes while the station starts is taken once it can stop cleanly.
        SignalEvents::HoldFromStart({SIGTERM, SIGINT, SIGHUP});
        return Service::Main(argc, argv, command.root);
    case CommandLine::Mode::Window:
        break;
    }
    SetProgramName("Lintor");
    QApplication app(argc, argv);
    QtDisplay display;
    MInfDisplay::SetDisplay(&display);
    int exit_code = 1;
    try {
        SetAppTitle(MainMod::kAppTitle);
        // Every window, the splash and the message boxes among them, shows the program's icon.
        // No application display name is set: Qt would append it to every window title.
        QApplication::setWindowIcon(AppIcon::Icon());

        auto splash = std::make_unique<frmSplash>();
        splash->show();
        MainMod::ProcessEvents();

        MainMod::StartupArgs args{command.root, MainMod::ProgramFolder(),
                                  [] { MInfDisplay::EndProgram(1); }};
        if (!MainMod::GetIniSettings(args))
            return 1;
        InstanceLock lock;
        if (std::string why; !lock.Take(MainMod::Settings().RootDir, why)) {
            splash.reset();
            std::fprintf(stderr, "lintor: %s\n", why.c_str());
            SharedError().Raise(10002, "MainMod:Main", why, 2);
            MInfDisplay::ShowError(SharedError());
            MInfDisplay::SetDisplay(nullptr);
            return 1;
        }

        splash->ShowMsg("Creating new log file...");
        if (!MainMod::StartLogFile()) {
            splash.reset();
            MInfDisplay::ShowError(SharedError());
            MainMod::CloseLogFile();
            MInfDisplay::SetDisplay(nullptr);
            return 1;
        }
        // The passwords: from the desktop's keyring (moved there from Lintor.ini) when one runs.
        splash->ShowMsg("Reading the passwords...");
        SettingSecrets::Take(MainMod::Settings(), SettingSecrets::Mode::Window);
        // The settings' problems, once the passwords have left the file where they could.
        const std::vector<SettingsCheck::Problem> problems = SettingsCheck::Check(
            MainMod::Settings().IniFileName, SettingsCheck::PrinterRule::DefaultStandsIn);
        splash.reset();
        // Job files an earlier run left (it was killed or crashed mid-job) are of no job now.
        if (const int stale = LogMod::RemoveJobFiles(); stale > 0)
            LogMod::LogIt("Removed " + std::to_string(stale) + " job files left by an earlier run",
                          true);

        frmMain main_window;
        bool unloaded = false;
        main_window.on_unloaded = [&unloaded] {
            // Every window goes, also a dialog that was open when a stop request came.
            unloaded = true;
            QCoreApplication::exit(0);
        };
        // SIGTERM and SIGINT close the window by its usual rules (after a running operation).
        SignalEvents stop_signals({SIGTERM, SIGINT},
                                  [&main_window](int) { main_window.RequestClose(); });
        // The problems are logged once a stop request is heard: it may come while they are shown.
        for (const SettingsCheck::Problem& p : problems)
            LogMod::LogIt((p.severity == SettingsCheck::Severity::Error ? "Error: " : "Warning: ") +
                          p.line + "\r\n");
        // Another printer than the one named: said once, in the log, on the desktop and in the
        // status bar.
        if (const std::string& note = MainMod::Settings().PrinterNote; !note.empty()) {
            LogMod::LogIt(note + "\r\n");
            main_window.Station().PrinterStandIn(note);
            main_window.statusBar()->showMessage(QString::fromStdString(note));
        }
        // Errors: one box, then Options on the first one's field (a first start without a
        // default printer on the printer's list).
        if (SettingsCheck::HasErrors(problems)) {
            frmConfig options(&main_window);
            options.ShowProblems(problems);
            options.exec();
        }
        // A stop request while Options was open has closed the window already.
        QApplication::setQuitOnLastWindowClosed(false);
        if (!unloaded) {
            main_window.show();
            exit_code = QApplication::exec();
        } else {
            exit_code = 0;
        }
    } catch (const std::exception& e) {
        RecordError(SharedError(), e, "MainMod:Main");
        MInfDisplay::ShowError(SharedError());
        MainMod::CloseLogFile();
        exit_code = 1;
    }
    MInfDisplay::SetDisplay(nullptr);
    return exit_code;
}
