// pagrin: prints one PDF file on one printer by asking the PDF host over the conversation bus,
// and reports the outcome in the job's work file.
//
//   pagrin JOBFILE
//   pagrin --help | --version
//
// The job file (INI, section Params) names the PDF file, the printer, its driver and port, the
// copies, the print options, the host's executable and whether the host is to close afterwards,
// and whether the print system's jobs are to be left held. The work file, beside the job file with
// the extension
// ".work", receives JobIds and Status "FINISH", or Status "ERROR" followed by ErrorNo, ErrorSrc
// and ErrorDesc.
#include "common/CError.h"
#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfDisplay.h"
#include "common/MInfIniFileIO.h"
#include "common/Process.h"
#include "platform/Conversation.h"
#include "platform/MInfRegistry.h"
#include "platform/PrintOptions.h"
#include "platform/Printers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const kService = "acroview";
const char* const kTopic = "control";
const char* const kSection = "Params";
// Each command may take this long before the host counts as not answering (3276.7 s).
constexpr int kExecuteTimeoutMs = 3276700;
// How long a freshly started host has to begin answering.
constexpr auto kHostStartWait = std::chrono::seconds(20);

struct JobSettings {
    std::string job_path;
    std::string work_path;
    std::string pdf_file_name;
    std::string printer_name;
    std::string printer_driver;
    std::string printer_port;
    int32_t copies = 1;
    // The print options as `lp -o` text, checked; empty for the queue's own defaults.
    std::string options;
    std::string acrobat_path;
    bool acrobat_close_when_finish = false;
    // The jobs are left held for the job's writer, which records their ids, then releases them.
    bool hold_jobs = false;
    // The print system's jobs made so far, one a copy.
    std::vector<std::string> job_ids;
};

JobSettings g_job;

void PrintUsage() {
    std::fputs(
        "Usage: pagrin JOB_FILE\n"
        "       pagrin --help | --version\n"
        "\n"
        "Prints one PDF file on one printer for the document printer, through the PDF host on\n"
        "the session bus (the host is started when none is running). JOB_FILE is a print job\n"
        "(INI text, section [Params]: PdfFileName, PrinterName, PrinterDriver, PrinterPort,\n"
        "Copies, Options, AcrobatPath, AcrobatCloseWhenFinish, HoldJobs); the whole command\n"
        "line after the program name is its path. Options are CUPS print options as lp -o\n"
        "takes them (Options=sides=two-sided-long-edge media=A4), given to every copy. The "
        "outcome, Status FINISH, or Status ERROR with\n"
        "ErrorNo, ErrorSrc and ErrorDesc, goes into B.work, B being the job path up to the\n"
        "first dot of its file name. With HoldJobs=True the CUPS jobs (one a copy) are left\n"
        "held for the job's writer to release, their ids written as JobIds before FINISH, and\n"
        "withdrawn when a copy fails. A relative PdfFileName is taken in pagrin's working\n"
        "folder.\n"
        "\n"
        "Environment:\n"
        "  DBUS_SESSION_BUS_ADDRESS  the session bus the PDF host serves on\n"
        "  LINTOR_REGISTRY           the registry file where the PDF host is looked up when the\n"
        "                            job names none (default\n"
        "                            $XDG_CONFIG_HOME/lintor/registry.reg, else\n"
        "                            $HOME/.config/lintor/registry.reg)\n",
        stdout);
}

// A relative file name made absolute in this program's working folder, where the job's writer
// meant it: the host that opens it runs in a folder of its own. The bytes are kept as they are.
std::string AbsolutePath(const std::string& path) {
    if (path.front() == '/')
        return path;
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE)
            PlatformError::Raise(PlatformError::FromErrno(errno),
                                 "Cannot resolve the relative path '" + path +
                                     "': " + std::strerror(errno) + ".");
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder + (folder.back() == '/' ? "" : "/") + path;
}

// Fills g_job from the job file; false (with the reason in the shared error) when a required
// value is missing.
bool GetInputSettings() {
    CError& err = SharedError();
    const std::string proc = "MainMod:GetInputSettings";
    try {
        // Only a regular file is a job: a FIFO would block, a device be read without end.
        const int fd = MInfCommon::OpenRegularFile(g_job.job_path);
        if (fd < 0) {
            err.RaiseMsg(10003, proc, {"Input file", g_job.job_path});
            return false;
        }
        ::close(fd);
        // The work file's base name ends at the first dot of the job file's name.
        std::string drive, directory, name, extension;
        MInfCommon::SplitPath(g_job.job_path, drive, directory, name, extension);
        g_job.work_path = drive + directory + name + ".work";

        const std::string& job = g_job.job_path;
        struct Required {
            const char* key;
            std::string* target;
        } required[] = {{"PdfFileName", &g_job.pdf_file_name},
                        {"PrinterName", &g_job.printer_name},
                        {"PrinterDriver", &g_job.printer_driver},
                        {"PrinterPort", &g_job.printer_port}};
        for (const Required& r : required) {
            *r.target = MInfIniFileIO::ReadIniFile(job, kSection, r.key);
            if (r.target->empty()) {
                err.RaiseMsg(10001, proc, {r.key});
                return false;
            }
        }
        g_job.pdf_file_name = AbsolutePath(g_job.pdf_file_name);
        g_job.copies = MInfIniFileIO::ReadIniLong(job, kSection, "Copies", 1, 1);
        // Options are checked here, so that a bad one fails the job before the host is asked;
        // they go on as CUPS's own text of them.
        std::string problem;
        const std::optional<PrintOptions::List> options =
            PrintOptions::Parse(MInfIniFileIO::ReadIniFile(job, kSection, "Options"), problem);
        if (!options) {
            err.RaiseMsg(10002, proc, {"print options: " + MInfCommon::EscapeControls(problem)});
            return false;
        }
        g_job.options = PrintOptions::Format(*options);
        g_job.acrobat_path = MInfIniFileIO::ReadIniFile(job, kSection, "AcrobatPath");
        if (g_job.acrobat_path.empty()) {
            g_job.acrobat_path = MInfRegistry::FindAcrobatForPagrin();
            if (g_job.acrobat_path.empty()) {
                err.RaiseMsg(10001, proc, {"Acrobat Reader EXE Path"});
                return false;
            }
        }
        g_job.acrobat_close_when_finish =
            MInfIniFileIO::ReadIniBoolean(job, kSection, "AcrobatCloseWhenFinish", false);
        g_job.hold_jobs = MInfIniFileIO::ReadIniBoolean(job, kSection, "HoldJobs", false);
        return true;
    } catch (const std::exception& e) {
        RecordError(err, e, proc);
        return false;
    }
}

// Waits until a program serves the host's conversation, the host that was started ends, or
// the start's time is up, whichever comes first. The bus tells of the name's new owner
// (NameOwnerChanged) and the system of the host's end: nothing is asked over and over.
void AwaitHost(ChildProcess& host) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr)
        return;
    const QString name = QString::fromStdString(Conversation::BusName(kService));
    QEventLoop wait;
    QDBusServiceWatcher owner(name, bus, QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(&owner, &QDBusServiceWatcher::serviceRegistered, &wait, &QEventLoop::quit);
    // Asked once the watch is on the bus: a host that took the name before is found here, one
    // that takes it after is told of.
    const QDBusReply<bool> served = bus.interface()->isServiceRegistered(name);
    if (served.isValid() && served.value())
        return;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &wait, &QEventLoop::quit);
    deadline.start(kHostStartWait);
    // A host that has ended will not start answering.
    const int ended = host.OpenEndNotifier();
    std::optional<QSocketNotifier> end_seen;
    if (ended >= 0) {
        end_seen.emplace(ended, QSocketNotifier::Read);
        QObject::connect(&*end_seen, &QSocketNotifier::activated, &wait, &QEventLoop::quit);
    } else if (!host.IsRunning()) {
        return;
    }
    wait.exec();
    end_seen.reset();
    if (ended >= 0)
        ::close(ended);
}

// Starts the host with no arguments (so that it serves the bus) and waits for its service to
// answer. Raises 282 when it does not answer in time.
void StartHostAndInitiate(Conversation::Client& conversation) {
    const std::string program = MInfCommon::CommandProgram(g_job.acrobat_path);
    ChildProcess host;
    try {
        host = SpawnProcess({program}, SpawnOptions{.detached = true});
    } catch (const RuntimeError&) {
        PlatformError::Raise(PlatformError::FileNotFound, "File not found: " + program);
    }
    AwaitHost(host);
    // Served now, or 282: by this host, or by one started beside it (a second host leaves the
    // service to the first and ends).
    conversation.Initiate(kService, kTopic);
    // The host keeps running after pagrin ends; it is never stopped from here.
    host.Release();
}

// A double quote inside a value is doubled, so the host can tell it from the closing quote.
std::string Quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// The options go as a fifth value only when there are any: a job without them stays a command
// that hosts without options take.
std::string PrintCommand() {
    return std::string(g_job.hold_jobs ? "[FilePrintHeld(" : "[FilePrintTo(") +
           Quoted(g_job.pdf_file_name) + ", " + Quoted(g_job.printer_name) + ", " +
           Quoted(g_job.printer_driver) + ", " + Quoted(g_job.printer_port) +
           (g_job.options.empty() ? "" : ", " + Quoted(g_job.options)) + ")] ";
}

// Writes the failure held in the shared error into the work file, or, when there is no work
// file, onto standard error.
int ReportError(Conversation::Client& conversation) {
    CError& err = SharedError();
    int exit_code = 1;
    // Held jobs of a print that failed would never be released: nothing of it is left.
    if (g_job.hold_jobs) {
        for (const std::string& job : g_job.job_ids) {
            std::string why;
            Printers::CancelJob(std::atoi(job.c_str()), why);
        }
    }
    if (g_job.work_path.empty()) {
        MInfDisplay::ShowError(err);
    } else {
        try {
            using MInfIniFileIO::WriteIniFile;
            WriteIniFile(g_job.work_path, kSection, "Status", "ERROR");
            WriteIniFile(g_job.work_path, kSection, "ErrorNo", std::to_string(err.err_no));
            WriteIniFile(g_job.work_path, kSection, "ErrorSrc", err.err_src);
            WriteIniFile(g_job.work_path, kSection, "ErrorDesc", err.err_desc);
        } catch (const std::exception&) {
            // The work file cannot take the report; the console is all that is left.
            MInfDisplay::ShowError(err);
            exit_code = 2;
        }
    }
    if (conversation.IsOpen())
        conversation.Terminate();
    return exit_code;
}

int Main(const std::string& command_line) {
    CError& err = SharedError();
    Conversation::Client conversation;
    try {
        g_job.job_path = command_line;
        if (IsOption(command_line, "--help")) {
            PrintUsage();
            return 0;
        }
        if (IsOption(command_line, "--version")) {
            std::puts("pagrin " PAGRIN_VERSION);
            return 0;
        }
        if (g_job.job_path.empty())
            err.RaiseMsg(10001, "MainMod:Main", {"Command line parameter"});
        if (!GetInputSettings())
            return ReportError(conversation);

        try {
            conversation.Initiate(kService, kTopic);
        } catch (const RuntimeError& e) {
            if (e.number != PlatformError::NoConversationPartner) {
                RecordError(err, e, "MainMod:Main");
                return ReportError(conversation);
            }
            StartHostAndInitiate(conversation);
        }

        const std::string command = PrintCommand();
        // Counted in 64 bits: a job may ask for the largest 32-bit number of copies.
        for (int64_t copy = 1; copy <= g_job.copies; ++copy) {
            const std::string job = conversation.Execute(command, kExecuteTimeoutMs);
            // A host's answer is its job's number; anything else is not kept.
            if (!job.empty() && job.size() < 11 &&
                job.find_first_not_of("0123456789") == std::string::npos)
                g_job.job_ids.push_back(job);
            QCoreApplication::processEvents();
        }
        if (g_job.acrobat_close_when_finish)
            conversation.Execute("[AppExit()]", kExecuteTimeoutMs);
        conversation.Terminate();

        if (g_job.hold_jobs) {
            std::string ids;
            for (const std::string& job : g_job.job_ids)
                ids += (ids.empty() ? "" : " ") + job;
            // The jobs before the status: whoever reads FINISH finds them there.
            MInfIniFileIO::WriteIniFile(g_job.work_path, kSection, "JobIds", ids);
        }
        MInfIniFileIO::WriteIniFile(g_job.work_path, kSection, "Status", "FINISH");
        return 0;
    } catch (const std::exception& e) {
        RecordError(err, e, "MainMod:Main");
        return ReportError(conversation);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string command_line = CommandLineArgument(argc, argv);
    SetProgramName("Pagrin");
    // The bus layer needs an application object; no event loop runs.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QCoreApplication app(qt_argc, qt_argv);
    const int exit_code = Main(command_line);
    MInfDisplay::EndProgram(exit_code);
}
