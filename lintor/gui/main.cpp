// The document printer `lintor`: start-up (splash window, settings, the day's log file, the main
// window) and the stop request of SIGTERM and SIGINT, which closes the main window through its
// usual closing rules.
#include "common/CError.h"
#include "common/MInfDisplay.h"
#include "common/Process.h"
#include "lintor/core/InstanceLock.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/Service.h"
#include "lintor/core/SettingSecrets.h"
#include "lintor/core/Settings.h"
#include "lintor/core/SignalEvents.h"
#include "lintor/gui/AppIcon.h"
#include "lintor/gui/QtDisplay.h"
#include "lintor/gui/frmMain.h"
#include "lintor/gui/frmSplash.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

void PrintUsage() {
    std::fputs(
        "Usage: lintor [ROOT_FOLDER]\n"
        "       lintor --service [ROOT_FOLDER]\n"
        "       lintor --status [ROOT_FOLDER]\n"
        "       lintor --help | --version\n"
        "\n"
        "The document printer: finds documents in the Transaction Engine's print queue and\n"
        "prints them on a local printer, on request from its search window or unattended by\n"
        "polling the queue (Auto Print). The window needs a desktop session (or Xvfb).\n"
        "\n"
        "  --service  runs the auto-print loop without a window, as a print station does: no\n"
        "             display or session bus needed (a private bus is started when none is\n"
        "             there); every log line also on standard error; SIGTERM and SIGINT stop\n"
        "             it, SIGHUP reads Lintor.ini again (Auto Print criteria, printer, copies,\n"
        "             poll period). Exit status 2 when it cannot start.\n"
        "  --status   says whether a loop runs on the root folder, since when, its last poll,\n"
        "             the documents printed today and the next poll. Exit status 0 when one\n"
        "             runs, 3 when none does.\n"
        "\n"
        "One lintor runs on a root folder at a time, windowed or not.\n"
        "\n"
        "ROOT_FOLDER (default: the folder that holds the program; the whole command line after\n"
        "the program name is its path) holds:\n"
        "  Lintor.ini   the settings, section [Settings]: Host (the TE URL), LoginId, LoginPwd,\n"
        "               LoginUserId, PrinterName, PrintCopies, AcrobatExe (the PDF viewer and\n"
        "               print host), AutoStart, PollPeriod, ... (Tools > Options writes them)\n"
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
    // Answered before anything else: no display is needed and nothing is written.
    const std::string command_line = MainMod::CommandLineOf(argc, argv);
    if (IsOption(command_line, "--help")) {
        PrintUsage();
        return 0;
    }
    if (IsOption(command_line, "--version")) {
        std::printf("lintor %s\n", MainMod::ProgramVersion().c_str());
        return 0;
    }
    // The modes without a window load no display plugin and no widget.
    if (argc >= 2 && (IsOption(argv[1], "--service") || IsOption(argv[1], "--status"))) {
        std::string root;
        for (int i = 2; i < argc; ++i)
            root += (i > 2 ? " " : "") + std::string(argv[i]);
        if (IsOption(argv[1], "--status"))
            return Service::Status(root);
        // A stop that comes while the station starts is taken once it can stop cleanly.
        SignalEvents::HoldFromStart({SIGTERM, SIGINT, SIGHUP});
        return Service::Main(argc, argv, root);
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

        // The root folder from what Qt has left of the arguments (it takes its own options).
        MainMod::StartupArgs args{MainMod::CommandLineOf(argc, argv), MainMod::ProgramFolder(),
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
        splash.reset();
        // Job files an earlier run left (it was killed or crashed mid-job) are of no job now.
        if (const int stale = LogMod::RemoveJobFiles(); stale > 0)
            LogMod::LogIt("Removed " + std::to_string(stale) + " job files left by an earlier run",
                          true);

        frmMain main_window;
        main_window.on_unloaded = [] {
            // Every window goes, also a dialog that was open when a stop request came.
            QCoreApplication::exit(0);
        };
        // SIGTERM and SIGINT close the window by its usual rules (after a running operation).
        SignalEvents stop_signals({SIGTERM, SIGINT},
                                  [&main_window](int) { main_window.RequestClose(); });
        QApplication::setQuitOnLastWindowClosed(false);
        main_window.show();
        exit_code = QApplication::exec();
    } catch (const std::exception& e) {
        RecordError(SharedError(), e, "MainMod:Main");
        MInfDisplay::ShowError(SharedError());
        MainMod::CloseLogFile();
        exit_code = 1;
    }
    MInfDisplay::SetDisplay(nullptr);
    return exit_code;
}
