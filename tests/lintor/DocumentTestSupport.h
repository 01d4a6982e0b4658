// What the CDocument tests share: program settings pointing at a temp folder and the built
// handlers, a loopback TE that answers what a test tells it, and the waiting the progress
// dialog does between a Start and its End.
#pragma once

#include "common/CError.h"
#include "common/MInfCommon.h"
#include "common/MInfIniFileIO.h"
#include "common/Process.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "tests/lintor/JournalTestSupport.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/SamplePdf.h"
#include "tests/tools/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace doc_test {

using namespace std::chrono_literals;

inline const std::string kBinDir = std::string(LINTOR_BIN_DIR) + "/";
inline const std::string kTePath = "/te/servlet/VNServlet";

// ---------------------------------------------------------------------------------------------
// Waiting as the progress dialog does

enum class Outcome { Output, HandlerError, HandlerLost, TimedOut };

inline const char* OutcomeName(Outcome o) {
    switch (o) {
    case Outcome::Output:
        return "output";
    case Outcome::HandlerError:
        return "handler error";
    case Outcome::HandlerLost:
        return "handler lost";
    case Outcome::TimedOut:
        return "timed out";
    }
    return "?";
}

// After a transfer Start: polls the job's files until the response file exists, the handler
// reports an ErrorNo, or the handler has ended without either.
inline Outcome WaitForTransfer(CDocument& doc, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (MInfIniFileIO::ReadIniLong(doc.WorkFileName(), "Params", "ErrorNo", 0, 0) != 0)
            return Outcome::HandlerError;
        if (MInfCommon::FileExists(doc.OutputFileName()))
            return Outcome::Output;
        if (doc.HandlerLost())
            return Outcome::HandlerLost;
        if (std::chrono::steady_clock::now() >= end)
            return Outcome::TimedOut;
        std::this_thread::sleep_for(10ms);
    }
}

// After PrintDocumentStart: waits while the handler runs and reports no error.
inline Outcome WaitForPrint(CDocument& doc, std::chrono::milliseconds timeout = 90s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (MInfIniFileIO::ReadIniFile(doc.WorkFileName(), "Params", "Status") == "ERROR")
            return Outcome::HandlerError;
        if (!doc.PrintDocumentStillRunning())
            return doc.HandlerLost() ? Outcome::HandlerLost : Outcome::Output;
        if (std::chrono::steady_clock::now() >= end)
            return Outcome::TimedOut;
        std::this_thread::sleep_for(20ms);
    }
}

// One operation: Start, wait, End. False at the first step that fails; `outcome` says how the
// wait ended.
struct OpRun {
    bool started = false;
    Outcome outcome = Outcome::TimedOut;
    bool ended = false;
};

inline OpRun RunSteps(CDocument& doc, const std::function<bool()>& start,
                      const std::function<bool()>& finish) {
    OpRun run;
    run.started = start();
    if (!run.started)
        return run;
    run.outcome = WaitForTransfer(doc);
    if (run.outcome != Outcome::Output) {
        doc.DataTransferCancel();
        return run;
    }
    run.ended = finish();
    if (!run.ended)
        doc.DataTransferCancel();
    return run;
}

inline bool Login(CDocument& doc) {
    return RunSteps(
               doc, [&] { return doc.LoginStart(); }, [&] { return doc.LoginEnd(); })
        .ended;
}
inline bool Search(CDocument& doc, const SearchCriteria& criteria = {}) {
    return RunSteps(
               doc, [&] { return doc.SearchStart(criteria); }, [&] { return doc.SearchEnd(); })
        .ended;
}
inline bool Logout(CDocument& doc) {
    return RunSteps(
               doc, [&] { return doc.LogoutStart(); }, [&] { return doc.LogoutEnd(); })
        .ended;
}
// The document's file name, or empty text (also when the transfer failed).
inline std::string Download(CDocument& doc, const std::string& doc_id,
                            const std::string& new_name) {
    std::string file;
    RunSteps(
        doc, [&] { return doc.GetDocumentStart(doc_id); },
        [&] {
            file = doc.GetDocumentEnd(new_name);
            return !file.empty();
        });
    return file;
}

// ---------------------------------------------------------------------------------------------
// A loopback TE that answers as the test says and keeps every request body

struct Reply {
    int status = 200;
    std::string content_type = "text/xml";
    std::string body;
    // Announce the whole body but send only its first half, then close the connection.
    bool cut = false;
};

inline std::string TeReply(const std::string& inner, const std::string& root = "Response") {
    return "<?xml version=\"1.0\"?><" + root + ">" + inner + "</" + root + ">";
}
inline std::string TeFailed(const std::string& message_id, const std::string& message = "Text") {
    return TeReply("<ReturnCode>FAILED</ReturnCode><UserInfo><MessageId>" + message_id +
                   "</MessageId><Message>" + message + "</Message></UserInfo>");
}

class LoopbackTe {
public:
    LoopbackTe() {
        server_.Post(kTePath, [this](const httplib::Request& req, httplib::Response& res) {
            std::function<Reply(const std::string&)> answer;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                bodies_.push_back(req.body);
                answer = answer_;
            }
            const Reply reply = answer ? answer(req.body) : Reply{};
            res.status = reply.status;
            if (!reply.cut) {
                res.set_content(reply.body, reply.content_type);
                return;
            }
            auto body = std::make_shared<std::string>(reply.body);
            res.set_content_provider(body->size(), reply.content_type,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0)
                                             return false; // cut: the rest never comes
                                         sink.write(body->data(), body->size() / 2);
                                         return true;
                                     });
        });
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> ports(20000, 32767); // carrow takes 16-bit ports
        for (int attempt = 0; attempt < 500 && port_ == 0; ++attempt) {
            const int port = ports(random);
            if (server_.bind_to_port("127.0.0.1", port))
                port_ = port;
        }
        if (port_ == 0)
            throw std::runtime_error("no free loopback port");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(2ms);
    }
    ~LoopbackTe() {
        server_.stop();
        thread_.join();
    }
    LoopbackTe(const LoopbackTe&) = delete;
    LoopbackTe& operator=(const LoopbackTe&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + kTePath; }
    void Answer(std::function<Reply(const std::string& body)> answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = std::move(answer);
    }
    void AnswerAlways(Reply reply) {
        Answer([reply](const std::string&) { return reply; });
    }
    std::vector<std::string> Bodies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::function<Reply(const std::string&)> answer_;
    std::vector<std::string> bodies_;
};

// ---------------------------------------------------------------------------------------------
// The TE simulator as a real process, serving documents the test describes

inline const std::string kTeSim = kBinDir + "te-sim";

struct SimDocument {
    std::string ref;
    std::vector<std::pair<std::string, std::string>> fields; // more columns of the manifest
    std::string pdf;                                         // the file's bytes
};

class TeSim {
public:
    // Serves the documents with the account office1 / secret / clerk; records every request.
    TeSim(const std::vector<SimDocument>& documents, std::vector<std::string> options = {}) {
        const std::string docs = dir_.File("docs");
        std::filesystem::create_directory(docs);
        std::vector<std::string> columns = {"File", "DocumentRef"};
        for (const SimDocument& d : documents)
            for (const auto& [k, v] : d.fields)
                if (std::find(columns.begin(), columns.end(), k) == columns.end())
                    columns.push_back(k);
        std::string manifest;
        for (size_t i = 0; i < columns.size(); ++i)
            manifest += (i ? "\t" : "") + columns[i];
        manifest += "\n";
        int n = 0;
        for (const SimDocument& d : documents) {
            const std::string file = "doc" + std::to_string(++n) + ".pdf";
            SamplePdf::WriteFile(docs + "/" + file, d.pdf.empty() ? SamplePdf::Make(d.ref) : d.pdf);
            manifest += file + "\t" + d.ref;
            for (size_t i = 2; i < columns.size(); ++i) {
                std::string value;
                for (const auto& [k, v] : d.fields)
                    if (k == columns[i])
                        value = v;
                manifest += "\t" + value;
            }
            manifest += "\n";
        }
        SamplePdf::WriteFile(docs + "/manifest.tsv", manifest);
        SamplePdf::WriteFile(docs + "/accounts.tsv", "office1\tsecret\tclerk\n");
        record_ = dir_.File("record");
        const std::string url_file = dir_.File("url");
        std::vector<std::string> argv = {kTeSim,     "--docs", docs,         "--control", "--quiet",
                                         "--record", record_,  "--url-file", url_file};
        argv.insert(argv.end(), options.begin(), options.end());
        process_ = SpawnProcess(
            argv, SpawnOptions{.detached = true, .error_file = dir_.File("te-sim.err")});
        for (int i = 0; i < 1500 && !std::filesystem::exists(url_file); ++i) {
            if (!process_.IsRunning())
                break;
            std::this_thread::sleep_for(10ms);
        }
        url_ = TestFiles::ReadAll(url_file);
        while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r'))
            url_.pop_back();
        if (url_.empty())
            throw std::runtime_error("te-sim did not start: " +
                                     TestFiles::ReadAll(dir_.File("te-sim.err")));
    }
    ~TeSim() { process_.Terminate(2000); }
    TeSim(const TeSim&) = delete;
    TeSim& operator=(const TeSim&) = delete;

    const std::string& Url() const { return url_; }
    // Sends control commands (one a line); true when the simulator took them.
    bool Control(const std::string& commands) {
        const std::string base = url_.substr(0, url_.find(kTePath));
        httplib::Client client(base);
        const auto res = client.Post("/control", commands, "text/plain");
        return res && res->status == 200;
    }
    // The bodies of the requests received so far, in order of arrival.
    std::vector<std::string> Bodies() const { return Recorded(".body"); }
    std::vector<std::string> Heads() const { return Recorded(".head"); }

private:
    std::vector<std::string> Recorded(const std::string& ext) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(record_, ec))
            if (e.path().extension() == ext)
                names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> out;
        for (const std::string& n : names)
            out.push_back(TestFiles::ReadAll(n));
        return out;
    }

    TestFiles::TempDir dir_;
    std::string record_;
    std::string url_;
    ChildProcess process_;
};

// ---------------------------------------------------------------------------------------------
// Fixture: the program's settings for one test, restored afterwards

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = MainMod::Settings();
        auto& s = MainMod::Settings();
        temp_ = dir_.File("temp") + "/";
        std::filesystem::create_directory(temp_);
        ::chmod(temp_.c_str(), 0700);
        s.RootDir = kBinDir;
        s.TempDir = temp_;
        s.LoginId = "office1";
        s.LoginPwd = "secret";
        s.LoginUserId = "clerk";
        s.Debug = false;
    }
    void TearDown() override { MainMod::Settings() = saved_; }

    // The entries of the temp folder, sorted.
    std::vector<std::string> TempNames() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(temp_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestFiles::TempDir dir_;
    std::string temp_;
    MainMod::ProgramSettings saved_;
};

// Fixture: the settings of DocumentTest, the shared error object cleared around each test, and a
// loopback TE that the settings point at, with a document object of the test's own.
class LoopbackTeTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        SharedError().Clear();
        MainMod::Settings().Host = te_.Url();
    }
    void TearDown() override {
        SharedError().Clear();
        DocumentTest::TearDown();
    }
    LoopbackTe te_;
    CDocument doc_;
};

// Fixture: the settings of DocumentTest with the test services' printer and the PDF host built
// here, which ends once its job is printed; skipped outside the test services.
class PrintDocumentTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* printer = std::getenv("LINTOR_TEST_PRINTER");
        if (!bus || !*bus || !printer || !*printer || PrinterSpool::Folder().empty())
            GTEST_SKIP() << "no session bus or test printer (run through tests/services/run)";
        if (!std::filesystem::exists(kBinDir + "pdfhost") ||
            !std::filesystem::exists(kBinDir + "pagrin"))
            GTEST_SKIP() << "pagrin or the PDF host is not built";
        ::setenv("LINTOR_REGISTRY", dir_.File("registry.reg").c_str(), 1);
        auto& s = MainMod::Settings();
        s.PrinterName = printer;
        s.PrinterDriver = "cups";
        s.PrinterPort = "socket://127.0.0.1";
        s.PrintCopies = 1;
        s.AcrobatExe = kBinDir + "pdfhost";
        s.AcrobatCloseWhenFinished = true; // the host leaves once the job is printed
    }
    void TearDown() override {
        ::unsetenv("LINTOR_REGISTRY");
        DocumentTest::TearDown();
    }
};

// ---------------------------------------------------------------------------------------------
// The print journal

// A journal row in a state, as the loop or the window would have left it, with the TE's fields
// and, unless printed, the reason "media-empty"; its stored copy holds `copy` when that is not
// empty.
inline int64_t AddJournalRow(SqliteJournal& journal, const std::string& spool,
                             const std::string& ref, JournalState state,
                             const std::string& copy = "") {
    DocumentEntry entry;
    entry.text[DocumentEntry::DocumentRef] = ref;
    entry.text[DocumentEntry::DocumentType] = "Cover Note";
    entry.text[DocumentEntry::UserId] = "CLERK";
    entry.text[DocumentEntry::ProductId] = "MOTOR";
    entry.text[DocumentEntry::SupplierRef] = "POL/" + ref;
    entry.text[DocumentEntry::ClientId] = "C-" + ref;
    entry.queued_on = DateTime::FromParts(2005, 8, 1, 14, 3, 9);
    const int64_t id = JournalTest::Begin(journal, entry, "old-office", 3);
    const auto ok = [](const JournalResult& r) { EXPECT_TRUE(r.Ok()) << r.why; };
    if (!copy.empty()) {
        std::filesystem::create_directories(spool);
        SamplePdf::WriteFile(spool + std::to_string(id) + ".pdf", copy);
        ok(journal.RecordStored(id, spool + std::to_string(id) + ".pdf", ""));
    } else if (state != JournalState::Downloading) {
        ok(journal.RecordStored(id, "", ""));
    }
    if (state == JournalState::Downloading || state == JournalState::Stored)
        return id;
    ok(journal.RecordSubmitted(id));
    if (state == JournalState::Submitted)
        return id;
    if (state == JournalState::Handled) {
        ok(journal.Record(id, JournalState::Failed, "media-empty"));
        ok(journal.MarkHandled(id, "media-empty"));
        return id;
    }
    ok(journal.Record(id, state, state == JournalState::Printed ? "" : "media-empty"));
    return id;
}

// ---------------------------------------------------------------------------------------------
// Processes

// Calls `visit(pid, state)` for each child of this process listed in /proc, with its one-letter
// state from /proc/PID/stat ("pid (comm) S ppid ...").
inline void ForEachChild(const std::function<void(const std::string&, const std::string&)>& visit) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return;
    const std::string self = std::to_string(::getpid());
    while (const dirent* e = ::readdir(proc)) {
        const std::string name = e->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = TestFiles::ReadAll("/proc/" + name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self)
            visit(name, state);
    }
    ::closedir(proc);
}

// The process ids of this process's children whose command line holds `part`.
inline std::vector<pid_t> ChildrenRunning(const std::string& part) {
    std::vector<pid_t> found;
    ForEachChild([&](const std::string& pid, const std::string&) {
        if (TestFiles::ReadAll("/proc/" + pid + "/cmdline").find(part) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(pid)));
    });
    return found;
}

// Children of this process that have ended but were never reaped.
inline int Zombies() {
    int n = 0;
    ForEachChild([&](const std::string&, const std::string& state) {
        if (state == "Z")
            ++n;
    });
    return n;
}

} // namespace doc_test
