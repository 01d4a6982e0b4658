// What the window benchmarks share: the widget application (offscreen), a root folder holding the
// real handlers, the program's settings pointing at it and at a te-sim process, a display that
// answers every box with Yes and keeps them, the day's log file, the median and the figures'
// line format.
#pragma once

#include "common/CError.h"
#include "common/MInfDisplay.h"
#include "common/Process.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/Settings.h"
#include "platform/Printers.h"
#include "tests/tools/EventLoopWait.h"
#include "tests/tools/TestFiles.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lintor_bench {

namespace fs = std::filesystem;

inline const std::string kBin = std::string(LINTOR_BIN_DIR) + "/";

[[noreturn]] inline void Fail(const char* bench, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", bench, what.c_str());
    std::exit(1);
}

inline double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline void Report(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-40s no successful run\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s median %8.1f ms   min %8.1f ms   max %8.1f ms   (%zu runs)\n", what,
                Median(ms), ms.front(), ms.back(), ms.size());
}

// The 1-minute load average, printed beside the figures: the machine is shared.
inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A folder of documents for te-sim: a manifest of the given rows (File, DocumentRef and the
// list's columns) and the demo account.
struct SimDocument {
    std::string ref;
    std::string file; // the PDF's name in the folder, written by the caller
    std::string queued_on = "2005-08-05 14:03:09";
};

inline void WriteManifest(const fs::path& docs, const std::vector<SimDocument>& rows) {
    std::ofstream manifest(docs / "manifest.tsv", std::ios::binary);
    manifest << "File\tDocumentRef\tDocumentType\tUserId\tProductId\tSupplierRef\tClientId\t"
                "QueuedOn\tStatus\n";
    int n = 0;
    for (const SimDocument& d : rows) {
        const std::string number = std::to_string(++n);
        manifest << d.file << '\t' << d.ref << "\tCover Note\tCLERK\tPROD" << number << "\tPOL/"
                 << number << "\tC" << number << '\t' << d.queued_on << "\tR\n";
    }
    std::ofstream(docs / "accounts.tsv", std::ios::binary) << "demo\tdemo\tDEMO\n";
}

// te-sim serving a folder of documents on loopback.
class TeSim {
public:
    TeSim(const fs::path& docs, const fs::path& work) {
        const fs::path url_file = work / "te-sim.url";
        process_ = SpawnProcess(
            {kBin + "te-sim", "--docs", docs.string(), "--quiet", "--url-file", url_file.string()},
            SpawnOptions{.detached = true});
        for (int i = 0; i < 3000 && !fs::exists(url_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        url_ = TestFiles::ReadAll(url_file);
        while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r'))
            url_.pop_back();
        if (url_.empty())
            Fail("te-sim", "did not start");
    }
    ~TeSim() { process_.Terminate(2000); }
    TeSim(const TeSim&) = delete;
    TeSim& operator=(const TeSim&) = delete;
    const std::string& Url() const { return url_; }

private:
    ChildProcess process_;
    std::string url_;
};

// The program as it runs after start-up: the widget application, a root folder with the real
// handlers, temp and logs folders, the settings, the day's log file and a display that answers.
class Program {
public:
    explicit Program(const char* name) : name_(name) {
        static int argc = 1;
        static char arg0[] = "lintor_bench";
        static char* argv[] = {arg0, nullptr};
        if (std::getenv("QT_QPA_PLATFORM") == nullptr)
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Never destroyed: Qt's own globals may be gone by the time static objects are.
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
        display_ = std::make_unique<MInfDisplay::ScopedDisplay>(boxes_);
        boxes_.SetDefaultAnswer(MInfDisplay::AnswerYes);

        root_ = dir_.File("root") + "/";
        fs::create_directories(root_ + "temp");
        fs::create_directories(root_ + "logs");
        ::chmod((root_ + "temp").c_str(), 0700);
        for (const char* program : {"carrow", "pagrin"})
            fs::create_symlink(kBin + program, root_ + program);
        auto& s = MainMod::Settings();
        s = MainMod::ProgramSettings();
        s.RootDir = root_;
        s.TempDir = root_ + "temp/";
        s.IniFileName = root_ + "Lintor.ini";
        std::ofstream(s.IniFileName, std::ios::binary) << "[Settings]\r\n";
        s.LoginId = "demo";
        s.LoginPwd = "demo";
        s.LoginUserId = "DEMO";
        s.AcrobatExe = kBin + "pdfhost";
        s.PrintCopies = 1;
        s.SignalInterval = 60;
        s.DaysToKeepFiles = 30;
        if (const char* printer = std::getenv("LINTOR_TEST_PRINTER"))
            UsePrinter(printer);
        if (!LogMod::NewLogFile())
            Fail(name_, "no log file: " + SharedError().err_desc);
    }
    ~Program() {
        MainMod::CloseLogFile();
        display_.reset();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The printer's name, driver and port as the program takes them from the printer list.
    static bool UsePrinter(const std::string& name) {
        auto& s = MainMod::Settings();
        for (const Printers::Printer& p : Printers::List())
            if (p.device == name) {
                s.PrinterName = p.device;
                s.PrinterDriver = p.driver;
                s.PrinterPort = p.port;
                return true;
            }
        return false;
    }

    // Fails when a box was shown: every operation of a benchmark must succeed.
    void NoBoxes(const std::string& when) {
        if (boxes_.Count() != 0)
            Fail(name_, when + ": a box was shown: " + boxes_.Last().text);
        if (SharedError().IsError())
            Fail(name_, when + ": " + SharedError().err_desc);
    }

    const TestFiles::TempDir& Dir() const { return dir_; }
    const std::string& Root() const { return root_; }

private:
    const char* name_;
    TestFiles::TempDir dir_;
    std::string root_;
    MInfDisplay::RecordingDisplay boxes_;
    std::unique_ptr<MInfDisplay::ScopedDisplay> display_;
};

} // namespace lintor_bench
