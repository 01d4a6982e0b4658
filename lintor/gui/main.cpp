// The document printer `lintor`: start-up (splash window, settings, the day's log file, the main
// window) and the stop request of SIGTERM and SIGINT, which closes the main window through its
// usual closing rules.
#include "CError.h"
#include "MInfDisplay.h"
#include "MainMod.h"
#include "QtDisplay.h"
#include "Settings.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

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
    SetProgramName("Lintor");
    QApplication app(argc, argv);
    QtDisplay display;
    MInfDisplay::SetDisplay(&display);
    int exit_code = 1;
    try {
        SetAppTitle(MainMod::kAppTitle);
        QApplication::setApplicationDisplayName(QString::fromUtf8(MainMod::kAppTitle));

        auto splash = std::make_unique<frmSplash>();
        splash->show();
        MainMod::ProcessEvents();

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
