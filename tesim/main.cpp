// te-sim: the Transaction Engine simulator's program: options, the sample set, the server, and
// a clean stop on SIGTERM or SIGINT.
#include "tesim/Manifest.h"
#include "tesim/Options.h"
#include "tesim/SampleSet.h"
#include "tesim/TeServer.h"
#include "tesim/TransactionEngine.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <thread>

using namespace tesim;

namespace {

int Fail(const std::string& message) {
    std::cerr << "te-sim: " << message << std::endl;
    return 1;
}

// A sample set in a fresh temporary folder, removed when the program ends.
class TemporarySampleSet {
public:
    explicit TemporarySampleSet(const SampleOptions& options) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/te-sim.XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder in " + templ);
        folder_ = templ;
        GenerateSampleSet(folder_, options);
    }
    ~TemporarySampleSet() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
};

} // namespace

int main(int argc, char** argv) {
    // The signals are taken by one thread with sigtimedwait; every other thread inherits the
    // mask. A client that goes away must not end the server.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Options options;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::cerr << "te-sim: " << error << "\nTry 'te-sim --help'." << std::endl;
        return 2;
    }
    if (options.help) {
        std::cout << HelpText() << std::flush;
        return 0;
    }
    if (options.version) {
        std::cout << VersionText() << std::flush;
        return 0;
    }

    try {
        if (!options.generate_dir.empty()) {
            GenerateSampleSet(options.generate_dir, options.sample);
            std::cerr << "te-sim: wrote " << options.sample.count << " documents to "
                      << options.generate_dir << std::endl;
            return 0;
        }

        std::unique_ptr<TemporarySampleSet> sample;
        if (options.manifest.empty()) {
            sample = std::make_unique<TemporarySampleSet>(options.sample);
            options.manifest = sample->Folder() + "/manifest.tsv";
            std::cerr << "te-sim: serving a sample set in " << sample->Folder() << " (login id "
                      << options.sample.account.login_id << ")" << std::endl;
        }
        if (options.accounts.empty())
            options.accounts =
                (std::filesystem::path(options.manifest).parent_path() / "accounts.tsv").string();

        EngineSettings settings;
        settings.accounts = LoadAccounts(options.accounts);
        if (settings.accounts.empty())
            return Fail(options.accounts + ": no accounts");
        settings.session_idle = std::chrono::milliseconds(
            static_cast<int64_t>(options.session_idle_seconds * 1000.0 + 0.5));
        settings.one_session_per_login = options.one_session;
        TransactionEngine engine(std::move(settings), LoadManifest(options.manifest));
        for (const Fault& fault : options.faults)
            engine.Arm(fault);

        TeServer server(engine, options.server);
        server.Bind();
        const std::string url = server.Url();
        // Standard output first: whoever waits for the URL file may then read it there too.
        std::cout << url << std::endl;
        if (!options.url_file.empty())
            WriteFileAtomic(options.url_file, url + "\n");

        std::atomic<bool> ended{false};
        std::thread signals([&] {
            const timespec tick{0, 200 * 1000 * 1000};
            bool stop = false;
            while (!ended) {
                if (sigtimedwait(&stop_signals, nullptr, &tick) > 0)
                    stop = true;
                // Repeated until the server has ended, in case it had not begun to listen yet.
                if (stop)
                    server.Stop();
            }
        });
        server.Run();
        ended = true;
        signals.join();
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
