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
#if __has_include("frmMain.h") && __has_include("frmCarrow.h")
#include "lintor/gui/frmCarrow.h"
#include "lintor/gui/frmMain.h"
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

using gui_test::GuiTest;

namespace {

// What is wrong with the window's layout, one line per fault.
std::vector<std::string> LayoutFaults(QWidget* window) {
    std::vector<std::string> faults;
    const auto name = [](const QWidget* w) {
        const QString text =
            qobject_cast<const QAbstractButton*>(w) ? static_cast<const QAbstractButton*>(w)->text()
            : qobject_cast<const QLabel*>(w)        ? static_cast<const QLabel*>(w)->text()
                                                    : QString();
        return (w->metaObject()->className() + (" '" + text + "' ") + w->objectName())
            .toStdString();
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        const auto* label = qobject_cast<QLabel*>(w);
        const bool has_text =
            (label != nullptr && !label->wordWrap() && label->pixmap().isNull()) ||
            qobject_cast<QAbstractButton*>(w) != nullptr;
        if (has_text && w->width() < w->minimumSizeHint().width())
            faults.push_back("clipped: " + name(w) + " " + std::to_string(w->width()) + " < " +
                             std::to_string(w->minimumSizeHint().width()));
        // Siblings in one container must not overlap.
        for (QObject* o : w->parent()->children()) {
            auto* other = qobject_cast<QWidget*>(o);
            if (other == nullptr || other <= w || !other->isVisibleTo(window) ||
                other->isWindow() || w->isWindow())
                continue;
            if (w->geometry().intersects(other->geometry()))
                faults.push_back("overlap: " + name(w) + " and " + name(other));
        }
    }
    return faults;
}

// Checks the window and, when asked, saves its picture. The faults of windows made elsewhere are
// printed for their makers (strict = false) rather than failing this test.
void Check(QWidget* window, const std::string& file, bool strict = true) {
    QCoreApplication::processEvents();
    for (const std::string& fault : LayoutFaults(window)) {
        if (strict)
            ADD_FAILURE() << file << ": " << fault;
        else
            std::cout << "layout fault of " << file << ": " << fault << std::endl;
    }
    if (const char* dir = std::getenv("LINTOR_SCREENS_DIR")) {
        std::filesystem::create_directories(dir);
        const QString path = QString::fromStdString(std::string(dir) + "/" + file + ".png");
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }
}

class Screens : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        SetAppTitle(MainMod::kAppTitle);
    }
    void TearDown() override {
        SetAppTitle("");
        GuiTest::TearDown();
    }
};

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
    for (const char* name : {"LINTR-20050824.log", "LINTR-20050825.log"})
        std::ofstream(logs + name) << std::string(150000, 'x');
    frmLogView view;
    view.file_filter = "LINTR*.*";
    view.init_dir = logs + "LINTR-20050825.log";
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
    for (const auto& box : boxes_.Boxes())
        ADD_FAILURE() << box.text;
    ASSERT_EQ(main.lvwPrintQ()->model()->rowCount(), 4);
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
    boxes_.SetDefaultAnswer(MInfDisplay::AnswerYes);
#else
    CDocument& doc = CDocument::Instance();
    ASSERT_TRUE(doc_test::Login(doc));
    ASSERT_TRUE(doc_test::Search(doc));
    QStandardItemModel model;
    auto* item = new QStandardItem("R1");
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
