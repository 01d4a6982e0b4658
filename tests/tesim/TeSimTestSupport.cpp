// What the te-sim tests share: the running program, the known queue, requests and answers.
#include "tests/tesim/TeSimTestSupport.h"

#include "tests/tools/SamplePdf.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tesim_test {

namespace {

// Replaces the file's content. A failure to write is not reported.
void Write(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Only `&`, `<` and `>` are replaced, which is enough for element text; quotes are left as they
// are.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Every request body is wrapped between these two strings.
constexpr const char* kHead = "<?xml version=\"1.0\"?><RequestTransaction Version=\"1.0\">";
constexpr const char* kTail = "</RequestTransaction>";

std::string Pair(const std::string& name, const std::string& value) {
    // Only the value is escaped; the element name is used as given. An empty value gives
    // `<name></name>`.
    return "<" + name + ">" + Escape(value) + "</" + name + ">";
}

// Starts the program with its standard output and error in files.
ChildProcess SpawnWithOutput(const std::vector<std::string>& args, const std::string& out,
                             const std::string& err) {
    // The program's path comes first, then `args`. The `char*` pointers point into `argv`, which
    // outlives the spawn.
    std::vector<std::string> argv{TeSimPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv;
    for (std::string& a : argv)
        c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is `/dev/null`, so the program never waits on the test's terminal. Output and
    // error go to files that are truncated and readable only by their owner.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // `posix_spawn` does not search `PATH`, so `c_argv[0]` must be a full path. The test's
    // environment is passed on. A failed spawn gives an empty `ChildProcess`.
    const int rc = posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? ChildProcess(pid) : ChildProcess();
}

// The status, type and body of a request's answer, or the transport error when there was none.
Answer ToAnswer(const httplib::Result& result) {
    Answer answer;
    // On a transport failure only `error` is set; status, type and body keep their defaults.
    if (!result) {
        answer.error = httplib::to_string(result.error());
        return answer;
    }
    answer.status = result->status;
    answer.content_type = result->get_header_value("Content-Type");
    answer.body = result->body;
    return answer;
}

} // namespace

std::string TeSimPath() {
    // The macro is joined with the literal at compile time to give the program's full path.
    return LINTOR_BIN_DIR "/te-sim";
}

// `--url-file` comes before the caller's arguments. The file is polled every 20 ms, for up to 60
// seconds, until it ends in a newline. Without the newline, a partly written URL is never taken.
// If the program exits first, or the time runs out, `url_` stays empty.
TeSim::TeSim(const std::vector<std::string>& args) {
    err_file_ = dir_.File("stderr");
    out_file_ = dir_.File("stdout");
    const std::string url_file = dir_.File("url");
    std::vector<std::string> argv{"--url-file", url_file};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = SpawnWithOutput(argv, out_file_, err_file_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        std::string text = ReadAll(url_file);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
            url_ = text;
            return;
        }
        if (!child_.IsRunning())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TeSim::~TeSim() {
    // `Stop` releases the child, so a simulator that was stopped is not terminated a second time.
    if (child_.Held())
        child_.Terminate(5000);
}

std::string TeSim::Base() const {
    return url_.substr(0, url_.find('/', url_.find("://") + 3));
}

int TeSim::Port() const {
    const std::string base = Base();
    // The digits after the last `:`. `stoi` throws if `Base()` has no port, for example when
    // `url_` is empty.
    return std::stoi(base.substr(base.rfind(':') + 1));
}

std::string TeSim::FirstLine() const {
    const std::string text = ReadAll(out_file_);
    // The whole output if it holds no newline.
    return text.substr(0, text.find('\n'));
}

// Returns -1 on timeout and leaves the child held, so the destructor still terminates it.
// Otherwise it returns the exit status, or 128 plus the signal number for a child killed by a
// signal, as shells report it.
int TeSim::Stop(int signal, int timeout_ms) {
    ::kill(child_.Pid(), signal);
    if (!child_.Wait(timeout_ms))
        return -1;
    const int status = child_.ExitStatus();
    child_.Release();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program to its end with its output in a temporary folder. On timeout the child is
// terminated and `exit_code` keeps the `Finished` default. Output and error are read back either
// way.
Finished RunTeSim(const std::vector<std::string>& args, int timeout_ms) {
    TempDir dir;
    Finished result;
    ChildProcess child = SpawnWithOutput(args, dir.File("out"), dir.File("err"));
    if (child.Wait(timeout_ms)) {
        const int status = child.ExitStatus();
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        child.Terminate(1000);
    }
    result.out = ReadAll(dir.File("out"));
    result.err = ReadAll(dir.File("err"));
    return result;
}

Answer Post(const std::string& base, const std::string& path, const std::string& body,
            int timeout_s) {
    httplib::Client client(base);
    // The read timeout is in seconds. Certificate checks are off, so an `https` base served with
    // the simulator's own certificate still connects.
    client.set_read_timeout(timeout_s, 0);
    client.enable_server_certificate_verification(false);
    // The body is sent as `text/plain`.
    return ToAnswer(client.Post(path, body, "text/plain"));
}

Answer Get(const std::string& base, const std::string& path) {
    httplib::Client client(base);
    // Uses the client's default timeouts.
    return ToAnswer(client.Get(path));
}

Answer PostTe(const TeSim& sim, const std::string& body) {
    return Post(sim.Base(), "/te/servlet/VNServlet", body);
}

Answer Control(const TeSim& sim, const std::string& commands) {
    // The `/control` path is served when the simulator runs with `--control`, which `ServeArgs`
    // passes.
    return Post(sim.Base(), "/control", commands);
}

std::string LoginRequest(const std::string& id, const std::string& password,
                         const std::string& user) {
    // Each caller-supplied value goes through `Pair`, so it is escaped; the fixed parts are
    // written as they stand.
    return std::string(kHead) +
           "<Application>Authentication</Application><Action>Login</Action><Data>"
           "<SystemLoginType>I</SystemLoginType>" +
           Pair("SystemLoginId", id) + Pair("SystemLoginPassword", password) +
           "<SystemName>Rorivuru</SystemName><SystemVersion/>" + Pair("SystemUserId", user) +
           "</Data>" + kTail;
}

std::string LogoutRequest(const std::string& session) {
    return std::string(kHead) + "<Application>Authentication</Application><Action>Logout</Action>" +
           Pair("SessionId", session) + kTail;
}

std::string ListRequest(const std::string& session,
                        const std::map<std::string, std::string>& criteria) {
    // A criterion the caller leaves out is still sent, as an empty element. The fields always go
    // in the same fixed order, whatever order the map holds.
    const auto c = [&](const char* name) {
        const auto it = criteria.find(name);
        return Pair(name, it == criteria.end() ? std::string() : it->second);
    };
    return std::string(kHead) +
           "<Application>System</Application><Action>ListDocuments</Action><Phase>beginX</Phase>" +
           Pair("SessionId", session) + "<Data><DocumentRef/><DocumentEntry>" + c("DocumentType") +
           c("BusinessDomain") +
           "<SupplierId></SupplierId><IntermediaryId></IntermediaryId>"
           "<ProductId></ProductId><TransRef></TransRef>" +
           c("SupplierRef") + c("IntermediaryRef") + c("ClientId") + c("UserId") + c("QueuedOn") +
           c("Status") + "<OrderBy></OrderBy></DocumentEntry></Data>" + kTail;
}

std::string GetRequest(const std::string& session, const std::string& ref) {
    return std::string(kHead) +
           "<Application>System</Application><Action>GetDocument</Action><Phase>beginX</Phase>" +
           Pair("SessionId", session) + "<Data>" + Pair("DocumentRef", ref) +
           "<DocumentEntry/></Data>" + kTail;
}

// XML that cannot be read gives an answer with `parsed` false and every field empty. Elements that
// are missing read as empty strings. Entries are the children of `Data`'s first child. Each entry
// is kept twice: as a map for lookup, where a repeated field keeps its last value, and as names in
// document order, since the map loses that order.
TeAnswer Parse(const std::string& body) {
    TeAnswer answer;
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size()))
        return answer;
    answer.parsed = true;
    const pugi::xml_node root = doc.document_element();
    answer.return_code = root.child("ReturnCode").text().get();
    answer.session_id = root.child("SessionId").text().get();
    answer.message_id = root.child("UserInfo").child("MessageId").text().get();
    answer.message = root.child("UserInfo").child("Message").text().get();
    const pugi::xml_node data = root.child("Data");
    answer.has_data = static_cast<bool>(data);
    for (pugi::xml_node entry : data.first_child().children()) {
        std::map<std::string, std::string> fields;
        std::vector<std::string> names;
        for (pugi::xml_node field : entry.children()) {
            fields[field.name()] = field.text().get();
            names.push_back(field.name());
        }
        answer.entries.push_back(std::move(fields));
        answer.entry_field_names.push_back(std::move(names));
    }
    return answer;
}

std::string LogIn(const TeSim& sim) {
    // Logs in with the first account `MakeKnownQueue` writes. The session id is empty when the
    // login fails.
    return Parse(PostTe(sim, LoginRequest("agent", "s3cret", "U1")).body).session_id;
}

std::vector<std::string> Refs(const TeAnswer& answer) {
    std::vector<std::string> refs;
    for (const auto& entry : answer.entries)
        refs.push_back(entry.at("DocumentRef"));
    return refs;
}

// Writes one PDF per row, named `docN.pdf` with N counting from 1, and keeps its bytes under the
// row's ref. Each manifest row follows the header's column order. The numbered fields are derived
// from N: row 2 gets `S2`, `I2`, `P2`, `T2`, an amount of `10.52`, `POL-2` and `OUR-2`. The fifth
// row's type holds XML's special characters.
KnownQueue MakeKnownQueue(const TempDir& dir) {
    KnownQueue queue;
    // Columns in an order of their own: the answer still gives the fields in list order.
    std::string manifest =
        "# known queue\n"
        "Status\tFile\tDocumentRef\tDocumentType\tContentType\tBusinessDomain\tSupplierId\t"
        "IntermediaryId\tProductId\tTransRef\tTransCurrency\tTransAmt\tSupplierRef\t"
        "IntermediaryRef\tClientId\tUserId\tQueuedOn\tDownloadedOn\n";
    struct Row {
        const char* ref;
        const char* type;
        const char* domain;
        const char* client;
        const char* user;
        const char* queued;
        const char* downloaded;
        const char* status;
    };
    const Row rows[] = {
        {"X1", "Cover Note", "Motor", "C1", "JSMITH", "2024-03-01 09:30:00", "", "R"},
        {"X2", "Policy Schedule", "Home", "C2", "AKHAN", "2024-03-01 17:45:10", "", "N"},
        {"X3", "Cover Note", "Home", "C1", "JSMITH", "2024-03-02 08:00:00", "2024-03-02 10:00:00",
         "D"},
        {"X4", "Renewal Notice", "Motor", "C3", "AKHAN", "2024-02-29 23:59:59", "", "R"},
        {"X5", "Cover <&>\"' Note", "Travel", "C5", "LCHEN", "2024-03-05 12:00:00", "", "N"},
    };
    int n = 0;
    for (const Row& r : rows) {
        ++n;
        const std::string ref = r.ref;
        const std::string file = "doc" + std::to_string(n) + ".pdf";
        queue.pdf[ref] = SamplePdf::Make("PDF " + ref);
        Write(dir.File(file), queue.pdf[ref]);
        const std::string s = std::to_string(n);
        // The values are joined in the header's column order; a column left empty, such as
        // downloaded-on, still gets its tab.
        manifest += std::string(r.status) + "\t" + file + "\t" + ref + "\t" + r.type +
                    "\tapplication/pdf\t" + r.domain + "\tS" + s + "\tI" + s + "\tP" + s + "\tT" +
                    s + "\tGBP\t10.5" + s + "\tPOL-" + s + "\tOUR-" + s + "\t" + r.client + "\t" +
                    r.user + "\t" + r.queued + "\t" + r.downloaded + "\n";
    }
    queue.manifest = dir.File("manifest.tsv");
    queue.accounts = dir.File("accounts.tsv");
    Write(queue.manifest, manifest);
    // Two tab-separated accounts, each with an id, a password and a user id.
    Write(queue.accounts, "# accounts\nagent\ts3cret\tU1\nother\tpw2\tU2\n");
    return queue;
}

std::vector<std::string> ServeArgs(const KnownQueue& queue) {
    // `--control` enables the `/control` path that `Control` posts to.
    return {"--manifest", queue.manifest, "--accounts", queue.accounts, "--control", "--quiet"};
}

} // namespace tesim_test
