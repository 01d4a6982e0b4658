// Every window laid out as the user sees it: no label or button narrower than its text, no two
// controls of one container on top of each other. With LINTOR_SCREENS_DIR set, each window is
// also saved there as a PNG (scripts/screens).
#include "common/Error.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/MainMod.h"
#include "lintor/gui/AppIcon.h"
#include "lintor/gui/frmAbout.h"
#include "lintor/gui/frmConfig.h"
#include "lintor/gui/frmJobInfo.h"
#include "lintor/gui/frmLogSend.h"
#include "lintor/gui/frmLogView.h"
#include "lintor/gui/frmSplash.h"
#include "tests/lintor_gui/GuiTestSupport.h"
#include "tests/lintor_gui/ScreenCheck.h"
#if __has_include("frmMain.h") && __has_include("frmCarrow.h")
#include "lintor/gui/frmCarrow.h"
#include "lintor/gui/frmMain.h"
// LINTOR_SCREENS_MAIN is defined only when both frmMain.h and frmCarrow.h can be included, and it
// chooses which branch of PrintJobAndMainWindow is compiled.
#define LINTOR_SCREENS_MAIN 1
#endif

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

using gui_test::Check;
using gui_test::GuiTest;

namespace {

// Fixture that gives every screen test the program's title and clears it again, so later tests do
// not inherit it.
class Screens : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        SetAppTitle(MainMod::kAppTitle);
    }
    void TearDown() override {
        // The title is cleared before the base teardown, mirroring SetUp, where it is set after
        // the base setup.
        SetAppTitle("");
        GuiTest::TearDown();
    }
};

// Each window is shown before Check, so it is laid out as the user would see it. The About box
// gets its icon before it is shown.
TEST_F(Screens, SplashAboutAndSender) {
    frmSplash splash;
    splash.show();
    Check(&splash, "splash");
    frmAbout about;
    about.SetIcon(AppIcon::Icon());
    about.show();
    Check(&about, "about");
    frmLogSend send;
    send.show();
    Check(&send, "send-log-file");
    // The second tab is selected and checked under its own name, since only the current tab's
    // controls are visible.
    send.SSTab1()->setCurrentIndex(1);
    Check(&send, "send-log-file-advanced");
}

TEST_F(Screens, OptionsOnBothTabs) {
    frmConfig config;
    config.show();
    Check(&config, "options-network");
    config.SSTab1()->setCurrentIndex(1);
    Check(&config, "options-processing");
}

TEST_F(Screens, ViewLogFiles) {
    const std::string logs = root_ + "logs/";
    std::filesystem::create_directories(logs);
    // Two 150000-byte log files, and init_dir names the second of them.
    for (const char* name : {"LINTR-20050824.log", "LINTR-20050825.log"})
        std::ofstream(logs + name) << std::string(150000, 'x');
    frmLogView view;
    view.file_filter = "LINTR*.*";
    view.init_dir = logs + "LINTR-20050825.log";
    // The viewer builds its send form through this factory, parented to the widget it passes.
    view.send_files_form = [](QWidget* parent) { return std::make_unique<frmLogSend>(parent); };
    view.show();
    Check(&view, "view-log-files");
}

TEST_F(Screens, PrintJobAndMainWindow) {
    auto docs = gui_test::ReadyDocuments(4, "screens");
    docs[0].fields.push_back({"TransCurrency", "AUD"});
    docs[0].fields.push_back({"TransAmt", "1234.5"});
    docs[0].fields.push_back({"ContentType", "application/pdf"});
    docs[0].fields.push_back({"IntermediaryRef", "OUR/1"});
    Serve(docs);
#ifdef LINTOR_SCREENS_MAIN
    frmMain main;
    main.show();
    main.Text1(4)->clear(); // any queuing date
    main.Search();
    // Any message box raised by the search fails the test with its text.
    for (const auto& box : boxes_.Boxes())
        ADD_FAILURE() << box.text;
    // The four served documents must all be listed before a row can be selected.
    ASSERT_EQ(main.lvwPrintQ()->model()->rowCount(), 4);
    // Row 0 is selected so that frmJobInfo, built from this view, has a job to show.
    main.lvwPrintQ()->selectionModel()->select(main.lvwPrintQ()->model()->index(0, 0),
                                               QItemSelectionModel::ClearAndSelect |
                                                   QItemSelectionModel::Rows);
    Check(&main, "main-find-print-job", false);
    frmJobInfo info(main.lvwPrintQ(), CDocument::Instance(), &main);
    info.show();
    Check(&info, "print-job");
    main.SSTab1()->setCurrentIndex(1);
    Check(&main, "main-auto-print", false);

    frmCarrow progress;
    progress.lblAction()->setText("Searching ...");
    progress.lblStatus()->setText("Receiving 48,213 bytes");
    progress.adjustSize();
    Check(&progress, "progress", false);
    main.Stop();
    // From here on, any box still to come is answered Yes.
    boxes_.SetDefaultAnswer(MInfDisplay::AnswerYes);
#else
    // Without frmMain, frmJobInfo is given a hand-built one-row model after a direct login and
    // search.
    CDocument& doc = CDocument::Instance();
    ASSERT_TRUE(doc_test::Login(doc));
    ASSERT_TRUE(doc_test::Search(doc));
    QStandardItemModel model;
    auto* item = new QStandardItem("R1");
    // The row carries tag 0 under frmJobInfo::TagRole.
    item->setData(0, frmJobInfo::TagRole);
    model.appendRow(item);
    QTreeView view;
    view.setModel(&model);
    view.selectionModel()->select(model.index(0, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    frmJobInfo info(&view, doc);
    info.show();
    Check(&info, "print-job");
#endif
}

} // namespace
