// The README's pictures of the main window, made from a real run: a search against te-sim on the
// Find Print Job tab, then one poll of the auto-print loop printing on the test services'
// printer. The root folder is the default one of a user whose home is a folder of the test, so
// no path of the machine that made them shows (scripts/screens --readme).
#include "common/MInfLogFileIO.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/gui/frmMain.h"
#include "tests/lintor_gui/GuiTestSupport.h"
#include "tests/lintor_gui/ScreenCheck.h"
#include "tests/tools/PrinterSpool.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <cstdlib>

using namespace gui_test;

namespace {

// An office's queue: policies and cover notes of several products, most of them Ready.
std::vector<SimDocument> OfficeDocuments() {
    struct Row {
        const char* ref;
        const char* type;
        const char* product;
        const char* policy;
        const char* client;
        const char* queued;
        const char* status;
    } rows[] = {
        {"TEQ/INT-00417/2026/12/10/100009", "Policy Schedule", "HOME", "HP-2026-10417", "C-88214",
         "2026-12-10 09:14:02", "R"},
        {"TEQ/INT-00417/2026/12/10/100012", "Cover Note", "MOTOR", "MV-2026-33051", "C-90117",
         "2026-12-10 10:02:45", "R"},
        {"TEQ/INT-00417/2026/12/11/100020", "Certificate of Insurance", "MOTOR", "MV-2026-33058",
         "C-90121", "2026-12-11 08:47:30", "R"},
        {"TEQ/INT-00417/2026/12/11/100023", "Renewal Notice", "LIAB", "PL-2025-00871", "C-71502",
         "2026-12-11 11:20:13", "N"},
        {"TEQ/INT-00417/2026/12/09/100001", "Policy Wording", "HOME", "HP-2026-10399", "C-88190",
         "2026-12-09 15:31:58", "D"},
    };
    std::vector<SimDocument> docs;
    for (const Row& r : rows) {
        SimDocument d;
        d.ref = r.ref;
        d.fields = {{"DocumentType", r.type},  {"UserId", "JSMITH"},   {"ProductId", r.product},
                    {"SupplierRef", r.policy}, {"ClientId", r.client}, {"QueuedOn", r.queued},
                    {"Status", r.status}};
        d.pdf = SamplePdf::Make(std::string("readme ") + r.ref);
        docs.push_back(d);
    }
    return docs;
}

TEST_F(MainPrintTest, ReadmePicturesOfTheMainWindowAfterASearchAndAPoll) {
    // The user's default root folder under a home folder of the test's own.
    const std::string home = dir_.File("home");
    const std::string root = home + "/.local/share/lintor/";
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", home.c_str(), 1);
    struct RestoreHome {
        std::string home;
        bool had;
        ~RestoreHome() {
            if (had)
                ::setenv("HOME", home.c_str(), 1);
            else
                ::unsetenv("HOME");
        }
    } restore{saved_home, old_home != nullptr};
    auto& s = MainMod::Settings();
    MainMod::CloseLogFile();
    UseRoot(root);
    ASSERT_TRUE(LogMod::NewLogFile());

    const auto docs = OfficeDocuments();
    Serve(docs);
    auto ticks = std::make_unique<ManualTickSource>();
    ManualTickSource* source = ticks.get();
    frmMain& w = Window(std::move(ticks));
    w.Text1(4)->clear(); // any queuing date
    w.cmdSearch()->click();
    ASSERT_EQ(w.Results()->rowCount(), 5) << SharedError().err_desc;
    w.lvwPrintQ()->selectionModel()->select(
        w.Results()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Check(&w, "lintor-main", false);

    w.SSTab1()->setCurrentIndex(1);
    w.cmdStart()->click();
    ASSERT_TRUE(source->Fire());
    for (const SimDocument& d : docs)
        if (d.fields.back().second == "R") {
            EXPECT_EQ(PrinterSpool::WaitForJobs(d.pdf, 1), 1) << d.ref;
        }
    // The counts once the print system has completed the jobs.
    EXPECT_TRUE(WaitUntil([&] {
        return w.lblJournal()->text().toStdString().rfind("Printed today: 3", 0) == 0;
    })) << w.lblJournal()->text().toStdString();
    EXPECT_EQ(w.lblFileName(0)->text().toStdString(), s.LogFileName);
    EXPECT_EQ(s.LogFileName.rfind(root + "logs/LINTR-", 0), 0u) << s.LogFileName;
    Check(&w, "main-window", false);
    w.cmdStop()->click();
}

} // namespace
