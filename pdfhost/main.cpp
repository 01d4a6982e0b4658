// pdfhost: the PDF host.
//   pdfhost --register   writes the host's entries into the registry file
//   pdfhost FILE.pdf     shows the document in a window
//   pdfhost              serves print requests on the conversation "acroview"/"control"
#include "Conversation.h"
#include "Error.h"
#include "HostCommand.h"
#include "MInfDisplay.h"
#include "PdfWindow.h"
#include "Registration.h"
#include "RegistryFile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string OwnPath(const char* argv0) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        self = std::filesystem::absolute(argv0, ec);
    return self.string();
}

int RegisterHost(const char* argv0) {
    const std::string file = RegistryFile::DefaultPath();
    const std::string exe = OwnPath(argv0);
    try {
        Registration::Register(file, exe);
    } catch (const RuntimeError& e) {
        std::fprintf(stderr, "pdfhost: cannot register in %s: %s\n", file.c_str(),
                     e.description.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pdfhost: cannot register in %s: %s\n", file.c_str(), e.what());
        return 1;
    }
    std::printf("pdfhost: registered %s in %s\n", exe.c_str(), file.c_str());
    return 0;
}

// Serves the conversation until AppExit. A host that finds the service taken leaves it to the
// one already running.
int Serve(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Conversation::Server server;
    bool started = server.Start("acroview", "control", [&](const std::string& command) {
        // The reply goes out when the call returns; the loop ends after that.
        return HostCommand::Execute(command, [] {
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        });
    });
    if (!started)
        return 0;
    app.exec();
    // Releasing the name is a round trip on the same connection, so the last reply has been
    // sent when it returns.
    server.Stop();
    return 0;
}

int View(int argc, char** argv, const QString& path) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PDF Host"));
    QtMessageDisplay display;
    MInfDisplay::SetDisplay(&display);
    PdfWindow window;
    if (!window.Open(path)) {
        MInfDisplay::SetDisplay(nullptr);
        return 1;
    }
    window.show();
    int rc = app.exec();
    MInfDisplay::SetDisplay(nullptr);
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    SetProgramName("pdfhost");
    if (argc > 2) {
        std::fprintf(stderr, "usage: pdfhost [--register | FILE.pdf]\n");
        return 2;
    }
    if (argc == 1)
        return Serve(argc, argv);
    const std::string arg = argv[1];
    if (arg == "--register")
        return RegisterHost(argv[0]);
    if (arg == "--help" || arg == "-h") {
        std::printf("usage: pdfhost [--register | FILE.pdf]\n");
        return 0;
    }
    return View(argc, argv, QString::fromLocal8Bit(argv[1]));
}
