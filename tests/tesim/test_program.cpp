// The te-sim program: command line, URL, manifests it refuses, sample sets, HTTPS, many clients
// at once, stopping on signals, and carrow as its client.
#include "common/MInfIniFileIO.h"
#include "tesim/Manifest.h"
#include "tesim/SampleSet.h"
#include "tests/tesim/TeSimTestSupport.h"
#include "tests/tools/RunProgram.h"

#include <QPdfDocument>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace tesim_test;

namespace {

void Write(const std::string& path, const std::string& content) {
    // Binary mode with trunc writes the content byte for byte and replaces anything written
    // before, since bad.tsv is rewritten for each case.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(TeSimProgram, HelpExplainsEveryOptionFaultAndControlCommand) {
    const Finished help = RunTeSim({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // Every word must appear in what --help prints on standard output.
    for (const char* word : {"--docs",
                             "--manifest",
                             "--accounts",
                             "--port",
                             "--url-file",
                             "--url-host",
                             "--cert",
                             "--key",
                             "--session-idle",
                             "--one-session",
                             "--record",
                             "--control",
                             "--fault",
                             "--threads",
                             "--quiet",
                             "--generate",
                             "--count",
                             "--files",
                             "--seed",
                             "--version",
                             "html500",
                             "notxml",
                             "returncode",
                             "teerror",
                             "nodata",
                             "lapse",
                             "slow",
                             "cut",
                             "contenttype",
                             "clear",
                             "expire=",
                             "end-sessions",
                             "reset",
                             "requeue",
                             "MANIFEST",
                             "curl",
                             "LoginFailed",
                             "SessionInUseorNotFound",
                             "DocumentURLExpired",
                             "32767"})
        EXPECT_TRUE(Contains(help.out, word)) << word;
    const Finished version = RunTeSim({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // regex_match needs the whole output to match, so the version line must be exactly three
    // dotted numbers followed by one newline.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("te-sim [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
}

TEST(TeSimProgram, WrongCommandLinesAreRefused) {
    // Refused command lines include an option without its value, a port above 65535, --cert
    // without --key, a zero or non-numeric idle time, conflicting queue sources and a stray
    // argument. Each must end with code 2.
    const std::vector<std::vector<std::string>> cases = {
        {"--port"},
        {"--port", "70000"},
        {"--port", "x"},
        {"--bogus"},
        {"--count", "0"},
        {"--cert", "c.pem"},
        {"--session-idle", "0"},
        {"--session-idle", "nan"},
        {"--fault", "nope"},
        {"--docs", "a", "--manifest", "b"},
        {"--quiet=1"},
        {"--generate", "a", "--docs", "b"},
        {"extra"},
    };
    for (const auto& args : cases) {
        // The trace names the first one or two arguments of the case.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const Finished run = RunTeSim(args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(Contains(run.err, "te-sim: ")) << run.err;
    }
}

TEST(TeSimProgram, PrintsItsUrlFirstOnAPortTheHandlerCanReach) {
    TempDir dir;
    const KnownQueue queue = MakeKnownQueue(dir);
    std::set<int> ports;
    // Without --port, each run picks its own port between 1024 and 32767, and the URL is the first
    // line it prints.
    for (int i = 0; i < 3; ++i) {
        TeSim sim(ServeArgs(queue));
        ASSERT_TRUE(sim.Started()) << sim.Errors();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            sim.Url(), m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/te/servlet/VNServlet")))
            << sim.Url();
        const int port = std::stoi(m[1]);
        EXPECT_GE(port, 1024);
        EXPECT_LE(port, 32767);
        ports.insert(port);
        EXPECT_EQ(sim.FirstLine(), sim.Url());
    }
    // A chosen port and host name.
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 10; ++attempt) {
        // The chosen port may already be in use, so up to ten random ports are tried and a start
        // that fails moves on to the next one.
        const int port = std::uniform_int_distribution<int>(20000, 32767)(random);
        std::vector<std::string> args = ServeArgs(queue);
        args.insert(args.end(), {"--port", std::to_string(port), "--url-host", "localhost"});
        TeSim sim(args);
        if (!sim.Started())
            continue;
        EXPECT_EQ(sim.Url(), "http://localhost:" + std::to_string(port) + "/te/servlet/VNServlet");
        EXPECT_EQ(Parse(PostTe(sim, LoginRequest("agent", "s3cret", "U1")).body).return_code, "OK");
        // The first port that works ends the test; the FAIL below is reached only after ten failed
        // starts.
        return;
    }
    FAIL() << "no chosen port could be used";
}

TEST(TeSimProgram, StopsCleanlyOnSigtermAndSigintAlsoWhileAnAnswerWaits) {
    TempDir dir;
    const KnownQueue queue = MakeKnownQueue(dir);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TeSim sim(ServeArgs(queue));
        ASSERT_TRUE(sim.Started()) << sim.Errors();
        // Arming slow with no action delays the next request of any kind, here the login, by ten
        // minutes.
        ASSERT_EQ(Control(sim, "slow=600000").status, 200);
        std::thread waiting([&] { PostTe(sim, LoginRequest("agent", "s3cret", "U1")); });
        // The pause gives the login time to reach the server before the signal is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        // Stop must return exit status 0 within 15 seconds even though an answer is still waiting.
        EXPECT_EQ(sim.Stop(signal, 15000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        // The client thread ends once its connection closes or its own timeout runs out.
        waiting.join();
    }
}

TEST(TeSimProgram, RefusesManifestsAndAccountsItCannotUse) {
    TempDir dir;
    const KnownQueue queue = MakeKnownQueue(dir);
    // a.pdf exists so that only the manifest line is at fault; folder.pdf is a folder, used to
    // check "no regular file".
    Write(dir.File("a.pdf"), "%PDF-1.4\n");
    std::filesystem::create_directory(dir.File("folder.pdf"));
    ::mkfifo(dir.File("fifo.tsv").c_str(), 0600);
    struct Case {
        const char* label;
        std::string manifest;
        const char* error;
    };
    const std::string head = "File\tDocumentRef\tStatus\n";
    const Case cases[] = {
        {"no header", "# nothing\n\n", "no header"},
        {"unknown column", "File\tDocumentRef\tColour\n", "unknown column 'Colour'"},
        {"column twice", "File\tDocumentRef\tStatus\tStatus\n", "appears twice"},
        {"no File", "DocumentRef\tStatus\nX\tR\n", "File and DocumentRef"},
        {"short line", head + "a.pdf\tX\n", ":2: expected 3"},
        {"ref twice", head + "a.pdf\tX\tR\na.pdf\tX\tN\n", ":3: the DocumentRef 'X' appears twice"},
        {"empty ref", head + "a.pdf\t\tR\n", "DocumentRef is empty"},
        {"missing file", head + "none.pdf\tX\tR\n", "no regular file"},
        {"folder as file", head + "folder.pdf\tX\tR\n", "no regular file"},
        {"not UTF-8", head + "a.pdf\tX\xff\tR\n", "not UTF-8"},
        {"control character", head + "a.pdf\tX\x01\tR\n", "control characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Write(dir.File("bad.tsv"), c.manifest);
        const Finished run =
            RunTeSim({"--manifest", dir.File("bad.tsv"), "--accounts", queue.accounts});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(Contains(run.err, "bad.tsv")) << run.err;
        EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
    }
    // A FIFO is no manifest: refused at once, never waited on.
    const Finished fifo = RunTeSim({"--manifest", dir.File("fifo.tsv")}, 20000);
    EXPECT_EQ(fifo.exit_code, 1) << fifo.err;
    // Bad accounts files here are: only two fields, an empty login, the login "a" twice, and an
    // empty file.
    for (const std::string accounts : {"agent\ts3cret\n", "\tpw\tU\n", "a\tb\tc\na\td\te\n", ""}) {
        SCOPED_TRACE(accounts);
        Write(dir.File("bad-accounts.tsv"), accounts);
        const Finished run =
            RunTeSim({"--manifest", queue.manifest, "--accounts", dir.File("bad-accounts.tsv")});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(Contains(run.err, "bad-accounts.tsv")) << run.err;
    }
}

TEST(TeSimProgram, GeneratesValidMultiPagePdfsWithEveryStatus) {
    TempDir dir;
    const std::string folder = dir.File("docs");
    // A fixed seed asks for a repeatable set of 12 documents.
    const Finished run = RunTeSim({"--generate", folder, "--count", "12", "--seed", "7"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<tesim::Document> docs = tesim::LoadManifest(folder + "/manifest.tsv");
    ASSERT_EQ(docs.size(), 12u);
    std::set<std::string> statuses;
    std::set<int> page_counts;
    // This is called before the first QPdfDocument is made.
    tesim::EnsureGuiApplication();
    for (const tesim::Document& doc : docs) {
        statuses.insert(doc[tesim::kStatus]);
        EXPECT_EQ(doc[tesim::kContentType], "application/pdf");
        EXPECT_EQ(doc[tesim::kQueuedOn].size(), 19u);
        // DownloadedOn is set exactly when the status is D.
        EXPECT_EQ(doc[tesim::kDownloadedOn].empty(), doc[tesim::kStatus] != "D");
        QPdfDocument pdf;
        ASSERT_EQ(pdf.load(QString::fromStdString(doc.path)), QPdfDocument::Error::None)
            << doc.path;
        page_counts.insert(pdf.pageCount());
    }
    EXPECT_EQ(statuses, (std::set<std::string>{"D", "N", "R"}));
    // The 12 documents must cover all three statuses and page counts 1 to 4.
    EXPECT_EQ(page_counts, (std::set<int>{1, 2, 3, 4}));
    const std::vector<tesim::Account> accounts = tesim::LoadAccounts(folder + "/accounts.tsv");
    ASSERT_EQ(accounts.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/accounts.tsv").c_str(), &st), 0);
    // The generated accounts file is readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Served as it was written.
    TeSim sim({"--docs", folder, "--quiet"});
    ASSERT_TRUE(sim.Started()) << sim.Errors();
    const std::string session =
        Parse(PostTe(sim,
                     LoginRequest(accounts[0].login_id, accounts[0].password, accounts[0].user_id))
                  .body)
            .session_id;
    EXPECT_EQ(Parse(PostTe(sim, ListRequest(session)).body).entries.size(), 12u);
    // docs[5] is checked byte for byte against the file named in its manifest line.
    EXPECT_EQ(PostTe(sim, GetRequest(session, docs[5][tesim::kDocumentRef])).body,
              ReadAll(docs[5].path));
    // The folder must be new or empty.
    EXPECT_EQ(RunTeSim({"--generate", folder}).exit_code, 1);
}

TEST(TeSimProgram, ALargeQueueGivesAnAnswerOfAboutEightMegabytes) {
    TempDir dir;
    const std::string folder = dir.File("big");
    // 10000 documents share 10 PDF files.
    ASSERT_EQ(RunTeSim({"--generate", folder, "--count", "10000", "--files", "10"}).exit_code, 0);
    size_t pdfs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        pdfs += entry.path().extension() == ".pdf";
    EXPECT_EQ(pdfs, 10u);
    TeSim sim({"--docs", folder, "--quiet"});
    ASSERT_TRUE(sim.Started()) << sim.Errors();
    const std::string session =
        Parse(PostTe(sim, LoginRequest("demo", "demo", "DEMO")).body).session_id;
    const Answer answer = PostTe(sim, ListRequest(session));
    // 7 to 9 MB for 10000 entries means roughly 700 to 900 bytes per entry.
    EXPECT_GT(answer.body.size(), 7'000'000u);
    EXPECT_LT(answer.body.size(), 9'000'000u);
    EXPECT_EQ(Parse(answer.body).entries.size(), 10000u);
}

TEST(TeSimProgram, WithoutAQueueItServesASampleSetAndRemovesItAtTheEnd) {
    TeSim sim({"--quiet"});
    ASSERT_TRUE(sim.Started()) << sim.Errors();
    std::smatch m;
    const std::string errors = sim.Errors();
    // \S+ takes the folder path up to the first whitespace after "sample set in".
    ASSERT_TRUE(std::regex_search(errors, m, std::regex("sample set in (\\S+)"))) << errors;
    const std::string folder = m[1];
    EXPECT_TRUE(std::filesystem::exists(folder + "/manifest.tsv"));
    const std::string session =
        Parse(PostTe(sim, LoginRequest("demo", "demo", "DEMO")).body).session_id;
    EXPECT_EQ(Parse(PostTe(sim, ListRequest(session)).body).entries.size(), 12u);
    // After SIGTERM the run must exit with 0 and remove the folder it made.
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(TeSimProgram, ServesHttpsWithTheGivenCertificate) {
    TempDir dir;
    const KnownQueue queue = MakeKnownQueue(dir);
    const std::string cert = dir.File("cert.pem"), key = dir.File("key.pem");
    const TestFiles::ProgramRun made = TestFiles::RunProgram(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1"},
        dir.File("openssl.err"));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::vector<std::string> args = ServeArgs(queue);
    args.insert(args.end(), {"--cert", cert, "--key", key});
    TeSim sim(args);
    ASSERT_TRUE(sim.Started()) << sim.Errors();
    EXPECT_EQ(sim.Url().rfind("https://127.0.0.1:", 0), 0u) << sim.Url();

    httplib::SSLClient client("127.0.0.1", sim.Port());
    client.set_ca_cert_path(cert.c_str());
    client.enable_server_certificate_verification(true);
    auto result =
        client.Post("/te/servlet/VNServlet", LoginRequest("agent", "s3cret", "U1"), "text/plain");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(Parse(result->body).return_code, "OK");
    // Plain HTTP is not answered on an HTTPS port.
    const Answer plain = Post("http://127.0.0.1:" + std::to_string(sim.Port()),
                              "/te/servlet/VNServlet", LoginRequest("agent", "s3cret", "U1"), 5);
    EXPECT_NE(Parse(plain.body).return_code, "OK");
    // A certificate without its key is refused.
    const Finished wrong = RunTeSim({"--manifest", queue.manifest, "--cert", cert, "--key", cert});
    EXPECT_EQ(wrong.exit_code, 1) << wrong.err;
}

// Two simulators on one port would share its connections between them.
TEST(TeSimProgram, APortInUseIsRefusedNotShared) {
    TempDir dir;
    const KnownQueue queue = MakeKnownQueue(dir);
    TeSim sim(ServeArgs(queue));
    ASSERT_TRUE(sim.Started()) << sim.Errors();
    std::vector<std::string> args = ServeArgs(queue);
    // The second run asks for the port the first already holds.
    args.insert(args.end(), {"--port", std::to_string(sim.Port())});
    const Finished second = RunTeSim(args);
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_TRUE(Contains(second.err, "cannot listen on 127.0.0.1:")) << second.err;
}

TEST(TeSimProgram, ManyClientsAtOnceAllGetTheirAnswers) {
    TempDir dir;
    const KnownQueue queue = MakeKnownQueue(dir);
    TeSim sim(ServeArgs(queue));
    ASSERT_TRUE(sim.Started()) << sim.Errors();
    // Each client logs in, runs 15 rounds of a list and a get, then logs out: 16 × (15 + 1) = 256
    // good results, and 16 × (2 × 15 + 2) = 512 requests.
    constexpr int kClients = 16, kRounds = 15;
    std::atomic<int> good{0}, bad{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            // Each thread uses its own client; only the failures list is shared, under the mutex.
            httplib::Client client(sim.Base());
            client.set_read_timeout(60, 0);
            const auto post = [&](const std::string& body) {
                auto r = client.Post("/te/servlet/VNServlet", body, "text/plain");
                if (!r) {
                    std::lock_guard lock(mutex);
                    failures.push_back(httplib::to_string(r.error()));
                }
                // A failed post gives an empty body, so the list check or PDF comparison for that
                // post fails.
                return r ? r->body : std::string();
            };
            const std::string session =
                Parse(post(LoginRequest("agent", "s3cret", "U1"))).session_id;
            for (int r = 0; r < kRounds; ++r) {
                // The reference rotates through X1 to X5; for example c = 3 and r = 4 give 1 + 7 %
                // 5 = X3.
                const std::string ref = "X" + std::to_string(1 + (c + r) % 5);
                // && skips the get when the list does not hold all five entries.
                const bool ok = Parse(post(ListRequest(session))).entries.size() == 5 &&
                                post(GetRequest(session, ref)) == queue.pdf.at(ref);
                (ok ? good : bad)++;
            }
            (Parse(post(LogoutRequest(session))).return_code == "OK" ? good : bad)++;
        });
    }
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(good, kClients * (kRounds + 1));
    EXPECT_EQ(failures, std::vector<std::string>{});
    const std::string status = Get(sim.Base(), "/control").body;
    EXPECT_TRUE(Contains(status, "requests: " + std::to_string(kClients * (2 * kRounds + 2))))
        << status;
    // With every client logged out, no session is left.
    EXPECT_TRUE(Contains(status, "sessions: 0")) << status;
}

// carrow, the transfer handler, as te-sim's client: a whole answer becomes B.out, a cut one an
// error and no B.out.
TEST(TeSimProgram, CarrowReachesItAndReportsACutAnswer) {
    const std::string carrow = LINTOR_BIN_DIR "/carrow";
    // The test is skipped when carrow is not built.
    if (!std::filesystem::exists(carrow))
        GTEST_SKIP() << "carrow is not built";
    TempDir dir;
    const KnownQueue queue = MakeKnownQueue(dir);
    TeSim sim(ServeArgs(queue));
    ASSERT_TRUE(sim.Started()) << sim.Errors();
    const auto run = [&](const std::string& base, const std::string& request) {
        // The .in file is INI-style with \r\n line ends. It gives carrow the URL, method, content
        // type and the file holding the body; the body itself goes in .in_post.
        Write(base + ".in", "[Params]\r\nURL=" + sim.Url() +
                                "\r\nMethod=POST\r\nEncoding=content-type: text/plain\r\n"
                                "PostData=" +
                                base + ".in_post\r\n");
        Write(base + ".in_post", request + "\r\n");
        // carrow runs with the .in path, and its standard error goes to .err.
        return TestFiles::RunProgram({carrow, base + ".in"}, base + ".err");
    };
    const std::string login = dir.File("CARROW_1");
    ASSERT_TRUE(run(login, LoginRequest("agent", "s3cret", "U1")).ended);
    const std::string session = Parse(ReadAll(login + ".out")).session_id;
    // A session id of 32 characters shows that the login went through. The .work file is printed
    // when it does not.
    EXPECT_EQ(session.size(), 32u) << ReadAll(login + ".work");

    const std::string get = dir.File("CARROW_2");
    ASSERT_TRUE(run(get, GetRequest(session, "X4")).ended);
    EXPECT_EQ(ReadAll(get + ".out"), queue.pdf.at("X4"));
    EXPECT_EQ(MInfIniFileIO::ReadIniFile(get + ".work", "Params", "ContentType"),
              "application/pdf");

    ASSERT_EQ(Control(sim, "cut").status, 200);
    const std::string cut = dir.File("CARROW_3");
    ASSERT_TRUE(run(cut, GetRequest(session, "X4")).ended);
    EXPECT_FALSE(std::filesystem::exists(cut + ".out"));
    // A cut answer leaves no .out file, and .work holds ErrorNo 12030.
    EXPECT_EQ(MInfIniFileIO::ReadIniFile(cut + ".work", "Params", "ErrorNo"), "12030");
}

} // namespace
