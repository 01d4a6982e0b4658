// One unattended run of the whole system: te-sim, a CUPS queue and recording printer of the
// run's own, a private session bus and the real `lintor` with its handlers.
#include "tests/e2e/AutoPrintRun.h"

#include "tests/tools/RunProgram.h"
#include "tests/tools/SamplePdf.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestFiles::ReadAll;

namespace {

// Each process the run starts gets NAME=mark_ in its environment, so RunProcesses can find all of
// them through /proc, even children started by the programs themselves.
const std::string kMarkName = "LINTOR_E2E_RUN";

// Binary mode writes CR LF lines exactly as given. The result tells whether the flush succeeded.
bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// CUPS's administration programs live in /usr/sbin, which an ordinary user's PATH may lack.
std::string AdminProgram(const std::string& name) {
    // Without an executable in /usr/sbin the bare name is returned and resolved through PATH.
    const std::string sbin = "/usr/sbin/" + name;
    return ::access(sbin.c_str(), X_OK) == 0 ? sbin : name;
}

// stat follows symlinks, and a missing path gives false, so callers can poll this until a daemon
// creates its socket.
bool IsSocket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The NUL-separated fields of a /proc file.
std::vector<std::string> ProcFields(const std::string& path) {
    // A trailing NUL ends the last field without adding an empty one: "A=1\0B=2\0" gives {"A=1",
    // "B=2"}. An empty file gives no fields.
    const std::string text = ReadAll(path);
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

} // namespace

// Checks every 50 ms. After the deadline the condition is tested once more, so one that became
// true during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end)
            return ready();
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The process id plus a random number keeps the marks of concurrent runs and of later runs in the
// same process apart. A failed Setup without its own message gets "setup failed", so a non-empty
// setup_error_ always means failure.
AutoPrintRun::AutoPrintRun(const RunOptions& options)
    : bin_(options.programs.empty() ? std::string(LINTOR_BIN_DIR) : options.programs) {
    std::random_device random;
    mark_ = std::to_string(::getpid()) + "-" + std::to_string(random());
    if (!Setup(options) && setup_error_.empty())
        setup_error_ = "setup failed";
}

// The programs under test go first, while the bus, printer and te-sim they talk to are still up.
// The host follows.
AutoPrintRun::~AutoPrintRun() {
    if (lintor_.Held())
        lintor_.Terminate(5000);
    for (auto& [name, station] : stations_)
        if (station.Held())
            station.Terminate(5000);
    if (host_.Held())
        host_.Terminate(5000);
    // Whatever a failed run left behind goes too.
    for (int attempt = 0; attempt < 50; ++attempt) {
        bool any = false;
        for (const std::string& process : RunProcesses()) {
            ::kill(std::stoi(process), SIGKILL);
            any = true;
        }
        if (!any)
            break;
        std::this_thread::sleep_for(100ms);
    }
    if (bus_.Held())
        bus_.Terminate(2000);
    // Queues are removed only if this run created them, and before the printer behind their device
    // URI stops.
    if (queue_added_)
        TestFiles::RunProgram({AdminProgram("lpadmin"), "-x", queue_}, dir_.File("lpadmin-x.err"));
    if (!second_queue_.empty())
        TestFiles::RunProgram({AdminProgram("lpadmin"), "-x", second_queue_},
                              dir_.File("lpadmin-x.err"));
    if (printer_.Held())
        printer_.Terminate(2000);
    te_.reset();
}

// Documents are numbered from 1 to ready+2. The first `ready` get status R, the next N and the
// last D; with ready = 3 that is 1 to 3 R, 4 N, 5 D. Indices listed in options.broken get text
// that begins like a PDF but is no document. Per-index domains and types default to "" and "Cover
// Note".
bool AutoPrintRun::Setup(const RunOptions& options) {
    root_name_ = options.root_name;
    // The queue: the Ready documents, then one New and one Downloaded that must never print.
    const std::string docs = dir_.File("docs");
    fs::create_directories(docs);
    std::string manifest =
        "File\tDocumentRef\tDocumentType\tBusinessDomain\tQueuedOn\tDownloadedOn\tStatus\n";
    const int count = options.ready + 2;
    for (int i = 0; i < count; ++i) {
        QueuedDocument doc;
        doc.ref = "E2E/" + mark_ + "/" + std::to_string(i + 1);
        doc.status = i < options.ready ? "R" : i == options.ready ? "N" : "D";
        if (std::find(options.broken.begin(), options.broken.end(), i) != options.broken.end())
            doc.bytes = "%PDF-1.4\nThis is no document: " + doc.ref + "\n";
        else
            doc.bytes = SamplePdf::Make("End-to-end document " + doc.ref);
        const std::string file = "doc-" + std::to_string(i + 1) + ".pdf";
        if (!SamplePdf::WriteFile(docs + "/" + file, doc.bytes)) {
            setup_error_ = "cannot write " + file;
            return false;
        }
        const std::string domain =
            static_cast<size_t>(i) < options.domains.size() ? options.domains[i] : "";
        const std::string type =
            static_cast<size_t>(i) < options.types.size() ? options.types[i] : "Cover Note";
        manifest += file + "\t" + doc.ref + "\t" + type + "\t" + domain +
                    "\t2026-01-05 09:30:00\t" + (doc.status == "D" ? "2026-01-06 10:00:00" : "") +
                    "\t" + doc.status + "\n";
        documents_.push_back(std::move(doc));
    }
    WriteText(docs + "/manifest.tsv", manifest);
    WriteText(docs + "/accounts.tsv", "demo\t" + options.password + "\tDEMO\n");
    // The accounts file holds the password, so only the owner may read it.
    fs::permissions(docs + "/accounts.tsv", fs::perms::owner_read | fs::perms::owner_write);

    // --record makes te-sim store each request body under requests/, where TeRequests reads them
    // back.
    std::vector<std::string> te_args = {"--manifest", docs + "/manifest.tsv", "--control"};
    if (options.record_requests)
        te_args.insert(te_args.end(), {"--record", dir_.File("requests")});
    te_ = std::make_unique<tesim_test::TeSim>(te_args);
    if (!te_->Started()) {
        setup_error_ = "te-sim did not start: " + te_->Errors();
        return false;
    }
    // The host needs the bus address, so the bus must be running before StartHost. The host is
    // started only when the options ask for it.
    if (!StartPrinter() || !StartBus())
        return false;
    if (options.host_running && !StartHost())
        return false;

    const std::string root = RootDir();
    fs::create_directories(root);
    // The handler programs are linked into the root folder beside the settings file that
    // WriteSettings writes next.
    for (const char* handler : {"carrow", "pagrin"})
        fs::create_symlink(bin_ + "/" + handler, root + "/" + handler);
    WriteSettings(options);
    return true;
}

// The printer writes its port to the file once it listens. The wait also ends if the printer
// exits, and an empty file after the wait counts as failure.
bool AutoPrintRun::StartPrinter() {
    const std::string port_file = dir_.File("printer.port");
    fs::create_directories(dir_.File("spool"));
    printer_ = SpawnProcess({std::string(LINTOR_TEST_BIN_DIR) + "/recording_printer", "--spool",
                             dir_.File("spool"), "--port-file", port_file},
                            SpawnOptions{.error_file = dir_.File("printer.err")});
    if (!WaitUntil([&] { return !ReadAll(port_file).empty() || !printer_.IsRunning(); }, 10s) ||
        ReadAll(port_file).empty()) {
        setup_error_ = "the recording printer did not start: " + ReadAll(dir_.File("printer.err"));
        return false;
    }
    std::string port = ReadAll(port_file);
    // The port is trimmed of line endings before it goes into the device URI.
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r'))
        port.pop_back();
    // The queue name carries this process id. With -p, lpadmin's -E enables the queue and makes it
    // accept jobs.
    queue_ = "lintor-e2e-" + std::to_string(::getpid());
    device_uri_ = "socket://127.0.0.1:" + port;
    const auto run =
        TestFiles::RunProgram({AdminProgram("lpadmin"), "-p", queue_, "-E", "-v",
                               "socket://127.0.0.1:" + port, "-D", "Lintor end-to-end test"},
                              dir_.File("lpadmin.err"));
    if (run.exit_code != 0) {
        setup_error_ = "lpadmin: " + run.err;
        return false;
    }
    // Set only after lpadmin succeeded, so the destructor removes only a queue this run added.
    queue_added_ = true;
    return true;
}

bool AutoPrintRun::StartBus() {
    // The private configuration puts the bus socket in the run's folder, and the socket appearing
    // is the sign the daemon is ready.
    const std::string socket = dir_.File("bus");
    const std::string config = dir_.File("bus.conf");
    WriteText(config, TestFiles::PrivateBusConfig(socket));
    bus_ = SpawnProcess({"dbus-daemon", "--config-file=" + config, "--nofork"},
                        SpawnOptions{.error_file = dir_.File("bus.err")});
    if (!WaitUntil([&] { return IsSocket(socket) || !bus_.IsRunning(); }, 10s) ||
        !IsSocket(socket)) {
        setup_error_ = "dbus-daemon did not start: " + ReadAll(dir_.File("bus.err"));
        return false;
    }
    bus_address_ = "unix:path=" + socket;
    return true;
}

// The host counts as ready once the bus reports an owner for the host's name. Each poll runs one
// dbus-send with 10000 as its limit, and the whole wait gives up after 20 s or when the host
// exits.
bool AutoPrintRun::StartHost() {
    host_ = SpawnProcess({"/usr/bin/env", kMarkName + "=" + mark_,
                          "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, bin_ + "/pdfhost"},
                         SpawnOptions{.error_file = dir_.File("pdfhost.err")});
    const std::string out = dir_.File("name.out");
    const auto owned = [&] {
        // dbus-send prints the answer on standard output: a shell only to catch it in a file.
        TestFiles::RunProgram({"/bin/sh", "-c",
                               "exec dbus-send --bus=\"$1\" --print-reply "
                               "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                               "org.freedesktop.DBus.NameHasOwner "
                               "string:org.lintor.conversation.acroview > \"$2\"",
                               "sh", bus_address_, out},
                              dir_.File("name.err"), 10000);
        return ReadAll(out).find("boolean true") != std::string::npos;
    };
    if (!WaitUntil([&] { return owned() || !host_.IsRunning(); }, 20s) || !owned()) {
        setup_error_ =
            "the PDF host did not take its bus name: " + ReadAll(dir_.File("pdfhost.err"));
        return false;
    }
    return true;
}

void AutoPrintRun::WriteSettings(const RunOptions& options) const {
    // No PollPeriod: the loop then polls on every tick of its one-second timer.
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"Host", te_->Url()},
        {"LoginId", "demo"},
        {"LoginPwd", options.password},
        {"LoginUserId", "DEMO"},
        {"TimeOut", "30"},
        {"AutoStart", "True"},
        {"SignalInterval", "60"},
        {"PrinterName", queue_},
        {"PrintCopies", std::to_string(options.copies)},
        {"AcrobatExe", bin_ + "/pdfhost"},
        {"AcrobatCloseWhenFinished", "False"},
    };
    // Lines use CR LF under a [Settings] header, and the file holds the password, so it is limited
    // to its owner. SetSetting relies on this layout.
    std::string text = "[Settings]\r\n";
    for (const auto& [key, value] : settings)
        text += key + "=" + value + "\r\n";
    const std::string file = RootDir() + "/Lintor.ini";
    WriteText(file, text);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

// Copies, in queue order, of the documents with status R, which are the ones expected to print.
std::vector<QueuedDocument> AutoPrintRun::ReadyDocuments() const {
    std::vector<QueuedDocument> ready;
    for (const QueuedDocument& doc : documents_)
        if (doc.status == "R")
            ready.push_back(doc);
    return ready;
}

// /usr/bin/env applies assignments in order, so entries from env come after the defaults and can
// override them.
bool AutoPrintRun::StartLintor(const std::vector<std::string>& env) {
    std::vector<std::string> argv = {
        "/usr/bin/env", kMarkName + "=" + mark_, "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
        "QT_QPA_PLATFORM=offscreen", "LINTOR_REGISTRY=" + dir_.File("registry.reg")};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {bin_ + "/lintor", RootDir()});
    lintor_ = SpawnProcess(argv, SpawnOptions{.error_file = dir_.File("lintor.err")});
    return lintor_.Held();
}

namespace {
// The environment a service manager gives: the run's mark, the registry file, nothing of a
// desktop session.
std::vector<std::string> ServiceEnvironment(const std::string& mark, const std::string& registry) {
    // The -u options remove the display and bus variables. mark arrives as the whole NAME=value
    // word.
    return {"/usr/bin/env",
            "-u",
            "DISPLAY",
            "-u",
            "WAYLAND_DISPLAY",
            "-u",
            "DBUS_SESSION_BUS_ADDRESS",
            "-u",
            "QT_QPA_PLATFORM",
            mark,
            "LINTOR_REGISTRY=" + registry};
}
} // namespace

// With run_bus the bus address is added back. The wrapper words come between the environment and
// lintor, so a wrapper program receives lintor and its arguments as its own command.
bool AutoPrintRun::StartService(bool run_bus, const std::vector<std::string>& env,
                                const std::vector<std::string>& wrapper) {
    std::vector<std::string> argv =
        ServiceEnvironment(kMarkName + "=" + mark_, dir_.File("registry.reg"));
    if (run_bus)
        argv.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), wrapper.begin(), wrapper.end());
    argv.insert(argv.end(), {bin_ + "/lintor", "--service", RootDir()});
    lintor_ = SpawnProcess(argv, SpawnOptions{.error_file = dir_.File("lintor.err")});
    return lintor_.Held();
}

// Each station gets its own root with handler links. Its settings are the main Lintor.ini with the
// extra keys appended, so WriteSettings must have run first.
std::string
AutoPrintRun::AddStation(const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& settings) {
    const std::string root = dir_.File("root-" + name);
    fs::create_directories(root);
    for (const char* handler : {"carrow", "pagrin"})
        fs::create_symlink(bin_ + "/" + handler, root + "/" + handler);
    std::string text = ReadAll(RootDir() + "/Lintor.ini");
    for (const auto& [key, value] : settings)
        text += key + "=" + value + "\r\n";
    WriteText(root + "/Lintor.ini", text);
    fs::permissions(root + "/Lintor.ini", fs::perms::owner_read | fs::perms::owner_write);
    return root;
}

// Stations run in service mode with the service environment and no bus, and each keeps its own
// error file.
bool AutoPrintRun::StartStation(const std::string& name) {
    std::vector<std::string> argv =
        ServiceEnvironment(kMarkName + "=" + mark_, dir_.File("registry.reg"));
    argv.insert(argv.end(), {bin_ + "/lintor", "--service", dir_.File("root-" + name)});
    stations_[name] =
        SpawnProcess(argv, SpawnOptions{.error_file = dir_.File("lintor-" + name + ".err")});
    return stations_[name].Held();
}

void AutoPrintRun::SignalStation(const std::string& name, int number) {
    if (stations_[name].Held())
        ::kill(stations_[name].Pid(), number);
}

// Same rules as Stop: the exit code, 128 + signal, or -1.
int AutoPrintRun::StopStation(const std::string& name, std::chrono::milliseconds timeout) {
    return Stop(stations_[name], timeout);
}

std::string AutoPrintRun::StationLogText(const std::string& name) const {
    return LogsOf(dir_.File("root-" + name));
}

void AutoPrintRun::SignalLintor(int number) {
    if (lintor_.Held())
        ::kill(lintor_.Pid(), number);
}

// The run ends when lintor exits or when its error output contains `enough`. If the time runs out,
// or `enough` was seen while it still runs, it is terminated and exit_code keeps its default. A
// normal exit gives its status; a signal gives 128 + signal, so SIGTERM gives 143.
AutoPrintRun::Finished AutoPrintRun::RunLintor(const std::vector<std::string>& args,
                                               const std::vector<std::string>& env,
                                               std::chrono::milliseconds timeout,
                                               const std::string& enough) {
    std::vector<std::string> argv =
        ServiceEnvironment(kMarkName + "=" + mark_, dir_.File("registry.reg"));
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(bin_ + "/lintor");
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(RootDir());
    ChildProcess child = SpawnProcess(argv, SpawnOptions{.error_file = dir_.File("run.err"),
                                                         .output_file = dir_.File("run.out")});
    Finished finished;
    const auto said_enough = [&] {
        return !enough.empty() && ReadAll(dir_.File("run.err")).find(enough) != std::string::npos;
    };
    if (!WaitUntil([&] { return !child.IsRunning() || said_enough(); }, timeout) ||
        child.IsRunning()) {
        child.Terminate(0);
        finished.out = ReadAll(dir_.File("run.out"));
        finished.err = ReadAll(dir_.File("run.err"));
        return finished;
    }
    const int status = child.ExitStatus();
    finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    finished.out = ReadAll(dir_.File("run.out"));
    finished.err = ReadAll(dir_.File("run.err"));
    return finished;
}

// Searching for CR LF + key + "=" matches only a key at the start of a line. The CR LF after the
// header lets the first key match as well. For example, TimeOut=30 becomes TimeOut=5 in place, and
// a key not found is appended at the end.
void AutoPrintRun::SetSetting(const std::string& key, const std::string& value) const {
    const std::string file = RootDir() + "/Lintor.ini";
    std::string text = ReadAll(file);
    const size_t at = text.find("\r\n" + key + "=");
    if (at == std::string::npos) {
        text += key + "=" + value + "\r\n";
    } else {
        const size_t end = text.find("\r\n", at + 2);
        text.replace(at + 2, end - at - 2, key + "=" + value);
    }
    WriteText(file, text);
}

std::string AutoPrintRun::LintorErrors() const {
    return ReadAll(dir_.File("lintor.err"));
}

// SIGTERM, then the wait for the end: the exit code, 128 + signal, or -1 (killed after the time).
int AutoPrintRun::Stop(ChildProcess& process, std::chrono::milliseconds timeout) {
    // A process not held also gives -1. Release after reading the status means a second Stop on
    // the same process returns -1.
    if (!process.Held())
        return -1;
    ::kill(process.Pid(), SIGTERM);
    if (!process.Wait(static_cast<int>(timeout.count()))) {
        process.Terminate(0);
        return -1;
    }
    const int status = process.ExitStatus();
    process.Release();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int AutoPrintRun::StopLintor(std::chrono::milliseconds timeout) {
    return Stop(lintor_, timeout);
}

bool AutoPrintRun::LintorRunning() {
    return lintor_.Held() && lintor_.IsRunning();
}

namespace {
// A complete job in the recording printer's spool: a job in progress has a hidden ".part" name.
bool CompleteJob(const fs::path& path) {
    // Only names of the form job-...prn count, so files still written under another name are
    // ignored.
    const std::string name = path.filename().string();
    return name.rfind("job-", 0) == 0 && name.size() > 4 && name.ends_with(".prn");
}
} // namespace

// Keys are job contents, so the same document printed twice counts 2. A missing spool folder sets
// ec and gives an empty map.
std::map<std::string, int> AutoPrintRun::PrintedJobs() const {
    std::map<std::string, int> jobs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.File("spool"), ec))
        if (CompleteJob(entry.path()))
            ++jobs[ReadAll(entry.path())];
    return jobs;
}

int AutoPrintRun::PrintedCount(const std::string& bytes) const {
    const auto jobs = PrintedJobs();
    const auto it = jobs.find(bytes);
    return it == jobs.end() ? 0 : it->second;
}

// By the names alone: waits call it every 50 ms, where reading every job would cost a core's
// share of time that the programs measured beside it need.
int AutoPrintRun::TotalJobs() const {
    int total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.File("spool"), ec))
        if (CompleteJob(entry.path()))
            ++total;
    return total;
}

std::string AutoPrintRun::LogText() const {
    return LogsOf(RootDir());
}

// Only files whose names begin with LINTR- are read, sorted by name, so the joined text does not
// depend on directory order. A missing logs folder gives "".
std::string AutoPrintRun::LogsOf(const std::string& root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root + "/logs", ec))
        if (entry.path().filename().string().rfind("LINTR-", 0) == 0)
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string& file : files)
        text += ReadAll(file);
    return text;
}

// Lines lose a trailing CR. A line whose 20-character prefix matches the timestamp layout, checked
// at the slashes, a colon and the " - " at index 17, keeps only the message: "DD/MM/YY HH:NN:SS -
// Started" gives "Started". Other lines stay whole, and a final newline adds no empty message.
std::vector<std::string> AutoPrintRun::LogMessages() const {
    const std::string text = LogText();
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // "DD/MM/YY HH:NN:SS - message"
        if (line.size() >= 20 && line[2] == '/' && line[5] == '/' && line[11] == ':' &&
            line.compare(17, 3, " - ") == 0)
            line.erase(0, 20);
        messages.push_back(line);
    }
    return messages;
}

// Names only, in directory order; a missing temp folder gives an empty list.
std::vector<std::string> AutoPrintRun::TempFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(RootDir() + "/temp", ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// Opens a session of its own, lists the refs with the given status, logs out and sorts them. A
// failed login gives a single "(no login)" entry, which no expected list of refs will match.
std::vector<std::string> AutoPrintRun::TeRefsWithStatus(const std::string& status) const {
    using namespace tesim_test;
    const std::string session =
        Parse(PostTe(*te_, LoginRequest("demo", "demo", "DEMO")).body).session_id;
    if (session.empty())
        return {"(no login)"};
    std::vector<std::string> refs =
        Refs(Parse(PostTe(*te_, ListRequest(session, {{"Status", status}})).body));
    PostTe(*te_, LogoutRequest(session));
    std::sort(refs.begin(), refs.end());
    return refs;
}

// Counts the "Login: OK" lines in te-sim's error output. Each search resumes one character past
// the last match.
int AutoPrintRun::TeLogins() const {
    const std::string log = te_->Errors();
    int logins = 0;
    for (size_t at = log.find("Login: OK"); at != std::string::npos;
         at = log.find("Login: OK", at + 1))
        ++logins;
    return logins;
}

// Request files are numbered from 1 with six zero-padded digits, so 7 gives 000007.body. The first
// missing number ends the list, and the bodies come back in request order.
std::vector<std::string> AutoPrintRun::TeRequests() const {
    std::vector<std::string> bodies;
    for (int n = 1;; ++n) {
        std::string name = std::to_string(n);
        name.insert(0, name.size() < 6 ? 6 - name.size() : 0, '0');
        const std::string body = dir_.File("requests/" + name + ".body");
        if (!fs::exists(body))
            return bodies;
        bodies.push_back(TestFiles::ReadAll(body));
    }
}

// Only numeric /proc entries are processes. A process matches when one environment field equals
// the whole NAME=mark. Each match becomes "pid arg0 arg1 ...".
std::vector<std::string> AutoPrintRun::RunProcesses() const {
    const std::string mark = kMarkName + "=" + mark_;
    std::vector<std::string> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit))
            continue;
        const auto env = ProcFields("/proc/" + pid + "/environ");
        if (std::find(env.begin(), env.end(), mark) == env.end())
            continue;
        // A process that has ended but is not reaped yet is gone already.
        const std::string stat = ReadAll("/proc/" + pid + "/stat");
        // The state field follows the last ')', since the command name in parentheses may itself
        // hold ')' or spaces. In "123 (carrow) Z ..." the character two places after it is Z.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            continue;
        std::string line = pid;
        for (const std::string& arg : ProcFields("/proc/" + pid + "/cmdline"))
            line += " " + arg;
        found.push_back(line);
    }
    ::closedir(proc);
    return found;
}

// Ends the bus, then waits up to 10000 ms for the host to end with it and reaps it if it did.
void AutoPrintRun::StopBus() {
    if (bus_.Held())
        bus_.Terminate(2000);
    // A host started here ends by itself with its bus; reaping it lets it vanish.
    if (host_.Held() && host_.Wait(10000))
        host_.Release();
}

// The queue name is appended after the given arguments. The result is whether the program exited
// with 0.
bool AutoPrintRun::QueueCommand(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{AdminProgram(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(queue_);
    return TestFiles::RunProgram(argv, dir_.File(program + ".err")).exit_code == 0;
}

// An empty uri sets the queue back to the run's own printer.
bool AutoPrintRun::SetQueueDevice(const std::string& uri) {
    return TestFiles::RunProgram(
               {AdminProgram("lpadmin"), "-p", queue_, "-v", uri.empty() ? device_uri_ : uri},
               dir_.File("lpadmin.err"))
               .exit_code == 0;
}

// With "pid .../carrow /root/temp/CARROW_3.in", job is the text after "/carrow " (8 characters),
// and base drops ".in". The body is then read from CARROW_3.in_post and the progress from
// CARROW_3.work. With waiting false, any GetDocument transfer is returned; otherwise only one
// whose progress says it waits. "" when none.
std::string AutoPrintRun::GetDocumentTransfer(bool waiting) const {
    for (const std::string& process : RunProcesses()) {
        // "pid .../carrow .../temp/CARROW_n.in": the request body is in B.in_post, the progress
        // in B.work.
        const size_t program = process.find("/carrow ");
        if (program == std::string::npos || !process.ends_with(".in"))
            continue;
        const std::string job = process.substr(program + 8);
        const std::string base = job.substr(0, job.size() - 3);
        if (ReadAll(job + "_post").find("<Action>GetDocument</Action>") != std::string::npos &&
            (!waiting || ReadAll(base + ".work").find("Waiting for Response") != std::string::npos))
            return process;
    }
    return std::string();
}

// The second queue points at the same printer. Its name is kept only after lpadmin succeeds, so
// the destructor removes it.
std::string AutoPrintRun::AddSecondQueue() {
    const std::string name = queue_ + "-2";
    if (TestFiles::RunProgram({AdminProgram("lpadmin"), "-p", name, "-E", "-v", device_uri_},
                              dir_.File("lpadmin-2.err"))
            .exit_code != 0)
        return std::string();
    second_queue_ = name;
    return name;
}

// lpstat writes one line per completed job on the queue, so the newlines are counted. -1 means
// lpstat did not finish within 30000 ms.
int AutoPrintRun::CompletedJobs(const std::string& queue) const {
    const std::string out = dir_.File("lpstat.out");
    ChildProcess lpstat =
        SpawnProcess({"lpstat", "-W", "completed", "-o", queue},
                     SpawnOptions{.error_file = dir_.File("lpstat.err"), .output_file = out});
    if (!lpstat.Wait(30000))
        return -1;
    const std::string text = ReadAll(out);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace e2e
