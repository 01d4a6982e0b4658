// The preview window, offscreen: it shows page 1 of the document, zooms, reports a file it cannot
// show through the message display instead of failing, names the document in its title, closes
// on Ctrl+W and Escape and prints on Ctrl+P.
#include "common/MInfDisplay.h"
#include "common/Process.h"
#include "pdfhost/PdfWindow.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/SamplePdf.h"
#include "tests/tools/TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeySequence>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPdfView>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Keeps the boxes shown instead of showing them.
class RecordingDisplay : public MInfDisplay::Display {
public:
    int Show(const MInfDisplay::Box& box) override {
        boxes.push_back(box);
        return MInfDisplay::AnswerOk;
    }
    std::vector<MInfDisplay::Box> boxes;
};

// The pixels of the sample page's blue square in a grabbed image.
int BluePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = image.pixel(x, y);
            if (qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60)
                ++n;
        }
    return n;
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pdfhost-view-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        pdf_ = (dir_ / "sample doc.pdf").string();
        ASSERT_TRUE(SamplePdf::WriteFile(pdf_, SamplePdf::Make("Preview")));
        MInfDisplay::SetDisplay(&display_);
    }
    void TearDown() override {
        MInfDisplay::SetDisplay(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    std::string pdf_;
    RecordingDisplay display_;
};

// Opened for viewing (as Preview starts it): maximised and active, page one drawn.
TEST_F(ViewerTest, ShowsPageOneOfTheDocument) {
    PdfWindow window;
    ASSERT_TRUE(window.Open(QString::fromStdString(pdf_)));
    EXPECT_TRUE(display_.boxes.empty());
    EXPECT_EQ(window.Document()->pageCount(), 1);
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("sample doc.pdf")));
    window.ShowForViewing();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.isMaximized());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    // Pages are rendered in the background: wait for the square to appear.
    int blue = 0;
    bool seen = QTest::qWaitFor(
        [&] {
            blue = BluePixels(window.View()->viewport()->grab().toImage());
            return blue > 5000;
        },
        15000);
    EXPECT_TRUE(seen) << "page 1 not drawn: " << blue << " blue pixels";
}

TEST_F(ViewerTest, ZoomChangesTheDrawnSizeAndFitPageShowsTheWholePage) {
    PdfWindow window;
    ASSERT_TRUE(window.Open(QString::fromStdString(pdf_)));
    window.resize(600, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPdfView* view = window.View();

    window.FitPage();
    EXPECT_EQ(view->zoomMode(), QPdfView::ZoomMode::FitInView);
    QTest::qWait(50);
    // The fitted page needs no scrolling beyond the margins around it.
    EXPECT_LT(view->verticalScrollBar()->maximum(), view->viewport()->height() / 10);

    window.ActualSize();
    const qreal base = view->zoomFactor();
    EXPECT_DOUBLE_EQ(base, 1.0);
    window.ZoomIn();
    EXPECT_GT(view->zoomFactor(), base);
    QTest::qWait(50);
    // A page larger than the window scrolls both ways.
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
    window.ZoomOut();
    window.ZoomOut();
    EXPECT_LT(view->zoomFactor(), base);
    for (int i = 0; i < 50; ++i)
        window.ZoomOut();
    EXPECT_GT(view->zoomFactor(), 0.0) << "zooming out stops at a smallest size";

    window.FitWidth();
    EXPECT_EQ(view->zoomMode(), QPdfView::ZoomMode::FitToWidth);
    QTest::qWait(50);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);

    // Zooming goes on from the fitted size, not from some earlier factor.
    const qreal fitted = window.EffectiveZoom();
    window.ZoomIn();
    EXPECT_NEAR(view->zoomFactor(), fitted * 1.25, 0.01);
    QTest::qWait(50);
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
    window.FitPage();
    const qreal whole = window.EffectiveZoom();
    EXPECT_LT(whole, fitted);
    window.ZoomOut();
    EXPECT_NEAR(view->zoomFactor(), whole / 1.25, 0.01);
    QTest::qWait(50);
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
}

// Files the window cannot show: one box naming the file, no document, no crash.
TEST_F(ViewerTest, AFileThatIsNotAPdfGivesAMessage) {
    const std::string full = SamplePdf::Make();
    struct Case {
        const char* name;
        std::string bytes;
        bool create; // false: the file does not exist
    } cases[] = {
        {"text.pdf", "Dear customer,\nthis is no PDF.\n", true},
        {"empty.pdf", "", true},
        {"cut short.pdf", full.substr(0, 40), true},
        {"missing.pdf", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (dir_ / c.name).string();
        if (c.create) {
            ASSERT_TRUE(SamplePdf::WriteFile(path, c.bytes));
        }
        display_.boxes.clear();
        PdfWindow window;
        EXPECT_FALSE(window.Open(QString::fromStdString(path)));
        ASSERT_EQ(display_.boxes.size(), 1u);
        EXPECT_NE(display_.boxes[0].text.find("Cannot show '" + path + "': "), std::string::npos)
            << display_.boxes[0].text;
        EXPECT_EQ(display_.boxes[0].icon, MInfDisplay::Icon::Error);
        EXPECT_EQ(window.Document()->pageCount(), 0);
    }
    display_.boxes.clear();
    PdfWindow window;
    EXPECT_FALSE(window.Open(QString::fromStdString(dir_.string())));
    ASSERT_EQ(display_.boxes.size(), 1u);
}

// However tall or wide a page, no page is drawn with more pixels than the bound: fitted to the
// width, fitted whole, zoomed in as far as it goes, at actual size. An ordinary page is still
// fitted as asked.
TEST_F(ViewerTest, EveryPageIsDrawnWithinTheBoundWhateverItsSize) {
    struct Page {
        const char* name;
        int width_pt, height_pt;
    } pages[] = {
        {"tall", 3, 14400}, {"wide", 14400, 3}, {"poster", 14400, 14400}, {"a4", 595, 842}};
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        const std::string path = (dir_ / (std::string(page.name) + ".pdf")).string();
        ASSERT_TRUE(SamplePdf::WriteFile(
            path, SamplePdf::MakeSized(page.name, page.width_pt, page.height_pt)));
        PdfWindow window;
        ASSERT_TRUE(window.Open(path));
        window.resize(800, 1000);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto within = [&](const char* step) {
            const QSizeF drawn = window.DrawnPageSize(0);
            EXPECT_GT(drawn.width() * drawn.height(), 0.0) << step;
            EXPECT_LE(drawn.width() * drawn.height(), PdfWindow::kMaxPagePixels * 1.001)
                << step << ": " << drawn.width() << " x " << drawn.height();
        };
        within("opened");
        window.FitPage();
        within("fit page");
        window.FitWidth();
        within("fit width");
        for (int i = 0; i < 40; ++i)
            window.ZoomIn();
        within("zoomed in");
        window.ActualSize();
        within("actual size");
        window.resize(1600, 1200);
        window.FitWidth();
        QTest::qWait(50);
        within("fit width, wider window");
        if (std::string(page.name) == "a4") {
            EXPECT_EQ(window.View()->zoomMode(), QPdfView::ZoomMode::FitToWidth);
        }
    }
}

// The program itself with a page 3 pt wide and 14400 pt tall: its memory stays bounded while it
// shows the page. Watched, and ended at the first sign of a runaway.
TEST_F(ViewerTest, TheProgramShowsAVeryTallPageInBoundedMemory) {
    const std::string path = (dir_ / "tall.pdf").string();
    ASSERT_TRUE(SamplePdf::WriteFile(path, SamplePdf::MakeSized("tall", 3, 14400)));
    ChildProcess host = SpawnProcess({std::string(LINTOR_BIN_DIR) + "/pdfhost", path});
    constexpr long kLimitKb = 1024 * 1024; // 1 GiB
    long peak_kb = 0;
    for (int i = 0; i < 40 && host.IsRunning(); ++i) {
        QTest::qWait(200);
        std::ifstream status("/proc/" + std::to_string(host.Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                peak_kb = std::max(peak_kb, std::stol(line.substr(6)));
        if (peak_kb > kLimitKb)
            break;
    }
    EXPECT_TRUE(host.IsRunning()) << "ended with status " << host.ExitStatus();
    host.Terminate();
    EXPECT_LT(peak_kb, kLimitKb) << "resident memory reached " << peak_kb / 1024 << " MiB";
}

// File names are bytes: a name that is not UTF-8 opens that very file; special files are
// refused at once.
TEST_F(ViewerTest, OpensTheFileItsNameBytesName) {
    const std::string latin1 = (dir_ / "caf\xE9.pdf").string();
    const std::string replaced = (dir_ / "caf\xEF\xBF\xBD.pdf").string();
    ASSERT_TRUE(SamplePdf::WriteFile(replaced, SamplePdf::Make("replaced")));
    {
        PdfWindow window;
        EXPECT_FALSE(window.Open(latin1)) << "another file was opened";
    }
    ASSERT_TRUE(SamplePdf::WriteFile(latin1, SamplePdf::Make("latin-1")));
    fs::remove(replaced);
    display_.boxes.clear();
    PdfWindow window;
    EXPECT_TRUE(window.Open(latin1));
    EXPECT_TRUE(display_.boxes.empty());
    EXPECT_EQ(window.Document()->pageCount(), 1);
}

TEST_F(ViewerTest, SpecialFilesAreRefusedAtOnce) {
    const fs::path fifo = dir_ / "fifo.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = dir_ / "zero.pdf";
    fs::create_symlink("/dev/zero", zero);
    for (const fs::path& path : {fifo, zero}) {
        SCOPED_TRACE(path.string());
        display_.boxes.clear();
        PdfWindow window;
        EXPECT_FALSE(window.Open(path.string()));
        ASSERT_EQ(display_.boxes.size(), 1u);
        EXPECT_EQ(display_.boxes[0].text,
                  "Cannot show '" + path.string() + "': it is not a regular file.");
    }
}

// --help and --version answer on standard output and write nothing; a file named like an
// option is still a document to show.
TEST_F(ViewerTest, HelpVersionAndFilesNamedLikeOptions) {
    const std::string host = std::string(LINTOR_BIN_DIR) + "/pdfhost";
    const fs::path cwd = dir_ / "cwd";
    fs::create_directories(cwd);
    auto run = [&](const std::string& arg) {
        return TestFiles::RunProgram({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\" > out.txt",
                                      "sh", cwd.string(), host, arg},
                                     (dir_ / "err.txt").string(), 20000);
    };
    auto help = run("--help");
    ASSERT_TRUE(help.ended);
    EXPECT_EQ(help.exit_code, 0);
    const std::string usage = TestFiles::ReadAll(cwd / "out.txt");
    EXPECT_EQ(usage.rfind("Usage: pdfhost", 0), 0u) << usage;
    for (const char* variable :
         {"DBUS_SESSION_BUS_ADDRESS", "CUPS_SERVER", "LINTOR_PRINT_TIMEOUT", "LINTOR_REGISTRY"})
        EXPECT_NE(usage.find(variable), std::string::npos) << variable;
    auto version = run("--version");
    ASSERT_TRUE(version.ended);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(TestFiles::ReadAll(cwd / "out.txt").rfind("pdfhost ", 0), 0u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cwd))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out.txt"}) << "nothing else is written";

    // A document named "--register" in the working folder is shown, not registered.
    ASSERT_TRUE(SamplePdf::WriteFile((cwd / "--register").string(), SamplePdf::Make()));
    ChildProcess shown = SpawnProcess(
        {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" --register", "sh", cwd.string(), host});
    EXPECT_FALSE(shown.Wait(2000)) << "ended with status " << shown.ExitStatus();
    shown.Terminate();
    EXPECT_EQ(TestFiles::ReadAll(cwd / "out.txt").rfind("pdfhost ", 0), 0u) << "nothing printed";
}

// The title names the document, by the caller's title or the file's name, and the program.
TEST_F(ViewerTest, TheTitleNamesTheDocumentAndTheProgram) {
    const std::string latin1 = (dir_ / "caf\xe9.pdf").string();
    ASSERT_TRUE(SamplePdf::WriteFile(latin1, SamplePdf::Make()));
    const struct {
        std::string file;
        QString title; // empty: none given
        QString shown;
    } cases[] = {
        {pdf_, {}, QStringLiteral("sample doc.pdf \u2014 Lintor PDF viewer")},
        {pdf_, QStringLiteral("TEQ/INT-00417/2026"),
         QStringLiteral("TEQ/INT-00417/2026 \u2014 Lintor PDF viewer")},
        {latin1,
         {},
         QFile::decodeName("caf\xe9.pdf") + QStringLiteral(" \u2014 Lintor PDF viewer")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        PdfWindow window;
        ASSERT_TRUE(window.Open(c.file));
        if (!c.title.isEmpty())
            window.SetDocumentTitle(c.title);
        EXPECT_EQ(window.windowTitle(), c.shown);
    }
}

TEST_F(ViewerTest, CtrlWAndEscapeCloseTheWindow) {
    const QKeyCombination keys[] = {Qt::CTRL | Qt::Key_W, QKeyCombination(Qt::Key_Escape)};
    for (const QKeyCombination key : keys) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        PdfWindow window;
        ASSERT_TRUE(window.Open(pdf_));
        window.ShowForViewing();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(window.View(), key.key(), key.keyboardModifiers());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
    }
}

// Ctrl+P prints the document shown on the default printer (the test services' printer), through
// the host's own print road; a file that has since become something else is refused at once.
TEST_F(ViewerTest, CtrlPPrintsTheDocumentOnTheDefaultPrinter) {
    const char* printer = std::getenv("LINTOR_TEST_PRINTER");
    if (printer == nullptr || PrinterSpool::Folder().empty())
        GTEST_SKIP() << "no test printer (run through tests/services/run)";
    const std::string bytes = SamplePdf::Make("Ctrl+P " + std::to_string(::getpid()) + " " + pdf_);
    ASSERT_TRUE(SamplePdf::WriteFile(pdf_, bytes));
    PdfWindow window;
    ASSERT_TRUE(window.Open(pdf_));
    window.ShowForViewing();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(window.View(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(display_.boxes.empty()) << display_.boxes.front().text;
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1), 1);
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith(
        QStringLiteral("Sent to %1 as job ").arg(QString::fromUtf8(printer))))
        << window.statusBar()->currentMessage().toStdString();

    // The file replaced by a FIFO, then removed: each is a box saying why, and no job.
    fs::remove(pdf_);
    ASSERT_EQ(::mkfifo(pdf_.c_str(), 0600), 0);
    QTest::keyClick(window.View(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_EQ(display_.boxes.size(), 1u);
    EXPECT_EQ(display_.boxes[0].text,
              "Cannot print the file '" + pdf_ + "': it is not a regular file.");
    fs::remove(pdf_);
    QTest::keyClick(window.View(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_EQ(display_.boxes.size(), 2u);
    EXPECT_EQ(display_.boxes[1].text.rfind("Cannot read the file '" + pdf_ + "'", 0), 0u)
        << display_.boxes[1].text;
    EXPECT_EQ(PrinterSpool::CountJobs(bytes), 1);
}

// --title takes the title and the file; without the file it is a usage error.
TEST_F(ViewerTest, TheTitleOptionComesWithAFile) {
    const std::string host = std::string(LINTOR_BIN_DIR) + "/pdfhost";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--title"}, {"--title", "T"}, {"--title", "T", pdf_, "x"}}) {
        std::vector<std::string> argv = {host};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        SCOPED_TRACE(CommandLineText(argv));
        const auto run = TestFiles::RunProgram(argv, (dir_ / "err.txt").string(), 20000);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err.rfind("usage: pdfhost", 0), 0u) << run.err;
    }
    ChildProcess shown = SpawnProcess({host, "--title", "TEQ/1", pdf_});
    EXPECT_FALSE(shown.Wait(2000)) << "ended with status " << shown.ExitStatus();
    shown.Terminate();
}

// The program's own display shows a real message box with the text and returns the answer.
TEST(QtMessageDisplay, ShowsTheTextInAMessageBox) {
    QtMessageDisplay display;
    QString shown;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    timer.start();
    MInfDisplay::Box box;
    box.text = "Cannot show 'x.pdf': it is not a PDF document.";
    box.caption = "PDF Host";
    box.icon = MInfDisplay::Icon::Error;
    EXPECT_EQ(display.Show(box), MInfDisplay::AnswerOk);
    EXPECT_EQ(shown.toStdString(), box.text);
}

// The program itself, offscreen: a document keeps its window open, and so does a file it cannot
// show (its message box waits for the user); neither ends the program by a crash.
TEST_F(ViewerTest, TheProgramStaysUpWithADocumentAndWithANonPdfFile) {
    std::string text = (dir_ / "letter.pdf").string();
    ASSERT_TRUE(SamplePdf::WriteFile(text, "no PDF here\n"));
    for (const std::string& file : {pdf_, text}) {
        SCOPED_TRACE(file);
        ChildProcess host = SpawnProcess({std::string(LINTOR_BIN_DIR) + "/pdfhost", file});
        EXPECT_FALSE(host.Wait(2000)) << "ended with status " << host.ExitStatus();
        host.Terminate();
    }
}

} // namespace

// Allocations that Qt's PDF module and its scroller keep until the process ends; the leak
// checker of the sanitizer build reads these along with the project's list.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Pdf\n"
           "leak:QScroller::grabGesture\n";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
