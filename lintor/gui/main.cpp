// The document printer `lintor`: start-up (splash window, settings, the day's log file, the main
// window) and the stop request of SIGTERM and SIGINT, which closes the main window through its
// usual closing rules.
#include "AppIcon.h"
#include "CError.h"
#include "MInfDisplay.h"
#include "LogMod.h"
#include "MainMod.h"
#include "Process.h"
#include "QtDisplay.h"
#include "Settings.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

void PrintUsage() {
    std::fputs(
        "Usage: lintor [ROOT_FOLDER]\n"
        "       lintor --help | --version\n"
        "\n"
        "The document printer: finds documents in the Transaction Engine's print queue and\n"
        "prints them on a local printer, on request from its search window or unattended by\n"
        "polling the queue (Auto Print). It needs a desktop session (or Xvfb).\n"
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
        "  DBUS_SESSION_BUS_ADDRESS      the session bus the PDF host serves on\n"
        "  http_proxy, https_proxy,      proxy settings of the transfer handler (a Proxy in\n"
        "  all_proxy, no_proxy           Lintor.ini comes first)\n"
        "\n"
        "SIGTERM and SIGINT close the program as its File > Exit does, once a running\n"
        "operation has ended.\n",
        stdout);
}

int signal_pipe[2] = {-1, -1};

// Only writes one byte: the work is done on the event loop.
void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

bool InstallStopSignals() {
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0;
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

        splash->ShowMsg("Creating new log file...");
        if (!MainMod::StartLogFile()) {
            splash.reset();
            MInfDisplay::ShowError(SharedError());
            MainMod::CloseLogFile();
            MInfDisplay::SetDisplay(nullptr);
            return 1;
        }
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
        std::unique_ptr<QSocketNotifier> stop_notifier;
        if (InstallStopSignals()) {
            stop_notifier =
                std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
            QObject::connect(stop_notifier.get(), &QSocketNotifier::activated, &main_window,
                             [&main_window] {
                                 char buffer[16];
                                 while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
                                 }
                                 main_window.RequestClose();
                             });
        }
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
