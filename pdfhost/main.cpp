// pdfhost: the PDF host.
//   pdfhost --register   writes the host's entries into the registry file
//   pdfhost [--title TITLE] FILE.pdf
//                        shows the document in a window, titled TITLE (default: the file's name)
//   pdfhost              serves print requests on the conversation "acroview"/"control"
//   pdfhost --help | --version
#include "common/Error.h"
#include "common/MInfDisplay.h"
#include "common/Process.h"
#include "pdfhost/HostCommand.h"
#include "pdfhost/PdfWindow.h"
#include "pdfhost/Registration.h"
#include "platform/Conversation.h"
#include "platform/RegistryFile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string OwnPath(const char* argv0) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        self = std::filesystem::absolute(argv0, ec);
    return self.string();
}

void PrintUsage() {
    std::fputs(
        "Usage: pdfhost              serve print requests on the session bus\n"
        "       pdfhost [--title TITLE] FILE\n"
        "                            show a PDF document in a window titled TITLE (default:\n"
        "                            the file's name); Ctrl+P prints it on the default\n"
        "                            printer, Ctrl+W or Escape closes it\n"
        "       pdfhost --register   enter this program in the registry file\n"
        "       pdfhost --help | --version\n"
        "\n"
        "The PDF host prints PDF files for the print handler (pagrin) and shows them for the\n"
        "document printer. Started with no argument, it serves the conversation\n"
        "\"acroview\"/\"control\" on the D-Bus session bus: [FilePrintTo(\"file\", \"printer\",\n"
        "\"driver\", \"port\")] prints one copy of a PDF file through CUPS and answers the\n"
        "CUPS job's id; a fifth value gives CUPS print options as lp -o takes them\n"
        "(\"sides=two-sided-long-edge media=A4\"); [FilePrintHeld(...)] the same, leaving the\n"
        "job held for its client to release; [AppExit()] ends it. A second host leaves the service "
        "to the first; a host\n"
        "ends by itself when its session bus goes away. With --register it writes where it is\n"
        "installed into the registry file, where pagrin and lintor look for it.\n"
        "\n"
        "Environment:\n"
        "  DBUS_SESSION_BUS_ADDRESS  the session bus to serve on\n"
        "  CUPS_SERVER               the print server (default: CUPS's own setting)\n"
        "  LINTOR_PRINT_TIMEOUT      seconds the print system may take to accept one copy\n"
        "                            before the copy is withdrawn and refused (default 60)\n"
        "  LINTOR_REGISTRY           the registry file (default\n"
        "                            $XDG_CONFIG_HOME/lintor/registry.reg, else\n"
        "                            $HOME/.config/lintor/registry.reg)\n"
        "  QT_QPA_PLATFORM           Qt's display platform for the window\n",
        stdout);
}

// The print time-out from LINTOR_PRINT_TIMEOUT (whole seconds, at least 1); the default when
// it is unset or not a number.
HostCommand::Options ServeOptions() {
    HostCommand::Options options;
    if (const char* text = std::getenv("LINTOR_PRINT_TIMEOUT"); text && *text) {
        char* end = nullptr;
        errno = 0;
        const long seconds = std::strtol(text, &end, 10);
        if (errno == 0 && *end == '\0' && seconds >= 1 && seconds <= 86400)
            options.print_timeout = std::chrono::seconds(seconds);
    }
    return options;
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
    const HostCommand::Options options = ServeOptions();
    Conversation::Server server;
    bool started = server.Start(
        "acroview", "control",
        [&](const std::string& command, std::string& answer) {
            // The reply goes out when the call returns; the loop ends after that.
            return HostCommand::Execute(
                command,
                [] {
                    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
                },
                options, &answer);
        },
        [] {
            // Without its bus (the session ended) the host can never be reached again.
            std::fputs("pdfhost: the session bus has gone; ending.\n", stderr);
            QCoreApplication::exit(1);
        });
    if (!started)
        return 0;
    const int rc = app.exec();
    // Releasing the name is a round trip on the same connection, so the last reply has been
    // sent when it returns.
    server.Stop();
    return rc;
}

// A relative name is taken in this program's working folder, where its starter meant it.
std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path.front() == '/')
        return path;
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE)
            return path;
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder + (folder.back() == '/' ? "" : "/") + path;
}

// title: the document's title for the window; empty for the file's name.
int View(int argc, char** argv, const std::string& path, const std::string& title) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PDF Host"));
    QtMessageDisplay display;
    MInfDisplay::SetDisplay(&display);
    PdfWindow window;
    // The name's bytes as they are: a name that is not UTF-8 still names the file.
    if (!window.Open(AbsolutePath(path))) {
        MInfDisplay::SetDisplay(nullptr);
        return 1;
    }
    if (!title.empty())
        window.SetDocumentTitle(
            QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    window.ShowForViewing();
    int rc = app.exec();
    MInfDisplay::SetDisplay(nullptr);
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    SetProgramName("pdfhost");
    const char* usage =
        "usage: pdfhost [--register | --help | --version | [--title TITLE] FILE.pdf]\n";
    if (argc == 4 && IsOption(argv[1], "--title"))
        return View(argc, argv, argv[3], argv[2]);
    if (argc > 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (argc == 1)
        return Serve(argc, argv);
    const std::string arg = argv[1];
    if (IsOption(arg, "--register"))
        return RegisterHost(argv[0]);
    if (IsOption(arg, "--help") || IsOption(arg, "-h")) {
        PrintUsage();
        return 0;
    }
    if (IsOption(arg, "--version")) {
        std::puts("pdfhost " PDFHOST_VERSION);
        return 0;
    }
    if (IsOption(arg, "--title")) {
        std::fputs(usage, stderr);
        return 2;
    }
    return View(argc, argv, arg, {});
}
