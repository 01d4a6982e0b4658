// The preview window.
#include "pdfhost/PdfWindow.h"

#include "common/MInfCommon.h"
#include "pdfhost/HostCommand.h"
#include "platform/Printers.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each ZoomIn multiplies the factor the pages are drawn with by this step and each ZoomOut divides
// by it: from 100%, two steps in give 125% and then about 156%.
constexpr qreal kZoomStep = 1.25;
// The lower bound for a custom zoom; SetCustomZoom lowers it to max_zoom_ when a page is so large
// that even this factor would pass kMaxPagePixels.
constexpr qreal kMinZoom = 0.1;
// The cap on max_zoom_ and on any fitted factor, however small the pages are.
constexpr qreal kMaxZoom = 8.0;

// Gives the reason shown after "Cannot show '<path>': " when the PDF reader refuses a file; both
// protection errors share one text, and any other error gets the general one.
QString ReasonText(QPdfDocument::Error error) {
    switch (error) {
    case QPdfDocument::Error::FileNotFound:
        return QStringLiteral("the file cannot be found or read");
    case QPdfDocument::Error::InvalidFileFormat:
        return QStringLiteral("it is not a PDF document");
    case QPdfDocument::Error::IncorrectPassword:
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QStringLiteral("the document is protected");
    default:
        return QStringLiteral("the document cannot be read");
    }
}

} // namespace

// The document, view and labels have this window as their Qt parent, so they are deleted with it.
PdfWindow::PdfWindow(QWidget* parent)
    : QMainWindow(parent), document_(new QPdfDocument(this)), view_(new QPdfView(this)),
      page_label_(new QLabel(this)), zoom_label_(new QLabel(this)) {
    setWindowTitle(QString::fromUtf8(kProgramTitle));
    view_->setDocument(document_);
    view_->setPageMode(QPdfView::PageMode::MultiPage);
    // The view starts in FitToWidth, which matches fit_'s initial Fit::Width.
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    // A change of the view's size changes what fitting means; the bound is checked before the
    // view draws with it.
    view_->viewport()->installEventFilter(this);
    view_->setPageSpacing(12);
    setCentralWidget(view_);

    QToolBar* tools = addToolBar(QStringLiteral("View"));
    tools->setMovable(false);
    QAction* print = tools->addAction(QStringLiteral("Print"), this, &PdfWindow::Print);
    print->setShortcut(QKeySequence::Print);
    tools->addSeparator();
    QAction* zoom_in = tools->addAction(QStringLiteral("Zoom In"), this, &PdfWindow::ZoomIn);
    zoom_in->setShortcut(QKeySequence::ZoomIn);
    QAction* zoom_out = tools->addAction(QStringLiteral("Zoom Out"), this, &PdfWindow::ZoomOut);
    zoom_out->setShortcut(QKeySequence::ZoomOut);
    QAction* fit_width = tools->addAction(QStringLiteral("Fit Width"), this, &PdfWindow::FitWidth);
    fit_width->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
    QAction* fit_page = tools->addAction(QStringLiteral("Fit Page"), this, &PdfWindow::FitPage);
    fit_page->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    QAction* actual = tools->addAction(QStringLiteral("Actual Size"), this, &PdfWindow::ActualSize);
    actual->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));

    // Ctrl+W (the desktop's Close) and Escape close the window, and with it the program.
    auto* close_window = new QAction(QStringLiteral("Close"), this);
    // The platform may bind Close to more than one key; Escape is added to whatever list it gives.
    QList<QKeySequence> close_keys = QKeySequence::keyBindings(QKeySequence::Close);
    close_keys.append(QKeySequence(Qt::Key_Escape));
    close_window->setShortcuts(close_keys);
    connect(close_window, &QAction::triggered, this, &QWidget::close);
    addAction(close_window);

    statusBar()->addWidget(page_label_);
    statusBar()->addPermanentWidget(zoom_label_);
    // The label is refreshed on a page change, a new factor or a new mode, because UpdatePageLabel
    // writes both the page and the zoom label.
    connect(view_->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this,
            &PdfWindow::UpdatePageLabel);
    connect(view_, &QPdfView::zoomFactorChanged, this, &PdfWindow::UpdatePageLabel);
    connect(view_, &QPdfView::zoomModeChanged, this, &PdfWindow::UpdatePageLabel);
    resize(800, 1000);
}

void PdfWindow::SetDocumentTitle(const QString& title) {
    setWindowTitle(title + QStringLiteral(" \u2014 ") + QString::fromUtf8(kProgramTitle));
}

// An empty path_ means no document is shown, since Open sets it only after a successful load. The
// print goes through HostCommand::Execute with the default printer's values, as the host's
// FilePrintTo does: the file is opened and checked again and is printed by its descriptor. No quit
// callback is given, and the default Options apply.
void PdfWindow::Print() {
    if (path_.empty())
        return;
    MInfDisplay::Box box;
    box.caption = "PDF Host";
    box.icon = MInfDisplay::Icon::Error;
    std::string device, driver, port;
    Printers::GetDefaultPrinter(device, driver, port);
    if (device.empty()) {
        box.text = "Cannot print: no default printer is set.";
        MInfDisplay::CurrentDisplay().Show(box);
        return;
    }
    std::string job;
    // Execute blocks until the print system accepts the job or refuses it, so the wait cursor
    // stays up for that whole time.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::optional<std::string> refusal = HostCommand::Execute(
        HostCommand::FilePrintToText(path_, device, driver, port), {}, {}, &job);
    QApplication::restoreOverrideCursor();
    if (refusal) {
        box.text = *refusal;
        MInfDisplay::CurrentDisplay().Show(box);
        return;
    }
    // On success `job` holds the id from Execute, shown for 10 seconds.
    statusBar()->showMessage(QStringLiteral("Sent to %1 as job %2.")
                                 .arg(QString::fromStdString(device), QString::fromStdString(job)),
                             10000);
}

void PdfWindow::ShowForViewing() {
    showMaximized();
    raise();
    activateWindow();
}

bool PdfWindow::Open(const QString& path) {
    return Open(QFile::encodeName(path).toStdString());
}

bool PdfWindow::Open(const std::string& path) {
    // Everything is reset first, so after a failure nothing is shown and Print does nothing.
    document_->close();
    page_pixels_.clear();
    path_.clear();
    // FileNotFound stays the error when the file cannot be opened, which shows "cannot be found or
    // read" unless stat finds a file that is not regular.
    QPdfDocument::Error error = QPdfDocument::Error::FileNotFound;
    std::string reason;
    // Only a regular file, opened without waiting, and the file that was opened is the one
    // read (by its descriptor), whatever bytes its name holds.
    const int fd = MInfCommon::OpenRegularFile(path);
    if (fd < 0) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            reason = "it is not a regular file";
    } else {
        error = document_->load(QStringLiteral("/proc/self/fd/%1").arg(fd));
        ::close(fd);
    }
    // A document that loads with no pages is refused too, and it is closed again so the view shows
    // nothing.
    if (error != QPdfDocument::Error::None || document_->pageCount() < 1) {
        document_->close();
        if (reason.empty())
            reason = (error == QPdfDocument::Error::None ? QStringLiteral("it has no pages")
                                                         : ReasonText(error))
                         .toStdString();
        MInfDisplay::Box box;
        box.text = "Cannot show '" + path + "': " + reason + ".";
        box.caption = "PDF Host";
        box.icon = MInfDisplay::Icon::Error;
        MInfDisplay::CurrentDisplay().Show(box);
        return false;
    }
    // The title is the last component of the path, decoded with the file system's encoding.
    const size_t slash = path.find_last_of('/');
    const QString name = QFile::decodeName(
        QByteArray::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1)));
    SetDocumentTitle(name);
    path_ = path;
    // Each page's size in pixels at 100%, for the bound on the drawn size.
    const qreal per_point = PixelsPerPoint();
    max_zoom_ = kMaxZoom;
    for (int page = 0; page < document_->pageCount(); ++page) {
        const QSizeF pixels = document_->pagePointSize(page) * per_point;
        page_pixels_.push_back(pixels);
        const qreal area = pixels.width() * pixels.height();
        if (area > 0)
            max_zoom_ = std::min(max_zoom_, std::sqrt(kMaxPagePixels / area));
    }
    // The bound must be known before ApplyZoom runs; the view then goes to the first page and the
    // labels follow.
    ApplyZoom();
    view_->pageNavigator()->jump(0, {}, 0);
    UpdatePageLabel();
    return true;
}

// Points are 1/72 inch; with no screen 96 dpi is assumed. At 96 dpi and ratio 2 one point is about
// 2.67 device pixels.
qreal PdfWindow::PixelsPerPoint() const {
    const QScreen* screen = view_->screen();
    const qreal dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    // Pages are rendered for the device's pixels.
    return dpi / 72.0 * view_->devicePixelRatioF();
}

// A resize of the viewport applies the fitting again, so the bound holds at the new size; the
// event is still passed on and is not consumed.
bool PdfWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::Resize)
        ApplyZoom();
    return QMainWindow::eventFilter(watched, event);
}

// Sets the view to the asked fitting, unless fitting would draw some page larger than the
// bound: then the largest factor that keeps every page within it (and the widest page within
// the view) is used instead.
void PdfWindow::ApplyZoom() {
    // A custom zoom is left as it is; SetCustomZoom has already clamped it.
    if (fit_ == Fit::None)
        return;
    const QPdfView::ZoomMode mode =
        fit_ == Fit::Width ? QPdfView::ZoomMode::FitToWidth : QPdfView::ZoomMode::FitInView;
    // With no pages there is nothing to bound, so the plain fitting mode is set.
    if (page_pixels_.empty()) {
        view_->setZoomMode(mode);
        return;
    }
    const QMargins m = view_->documentMargins();
    const qreal dpr = view_->devicePixelRatioF();
    // Free space in device pixels, at least 1 so a collapsed viewport gives no zero or negative
    // factor.
    const qreal width = std::max(1.0, (view_->viewport()->width() - m.left() - m.right()) * dpr);
    const qreal height = std::max(1.0, (view_->viewport()->height() - m.top() - m.bottom()) * dpr);
    bool within = true;
    qreal smallest_fit = kMaxZoom;
    // smallest_fit ends as the factor that fits every page, and `within` becomes false when any
    // page at its own fit passes the bound.
    for (const QSizeF& page : page_pixels_) {
        if (page.isEmpty())
            continue;
        qreal factor = width / page.width();
        if (fit_ == Fit::Page)
            factor = std::min(factor, height / page.height());
        smallest_fit = std::min(smallest_fit, factor);
        if (page.width() * page.height() * factor * factor > kMaxPagePixels)
            within = false;
    }
    if (within) {
        view_->setZoomMode(mode);
        return;
    }
    // Example: one page of 100x100000 device pixels in a view 1000 wide fits width at factor 10,
    // that is 10^9 pixels, over the bound. max_zoom_ is sqrt(33554432 / 10^7), about 1.83, and
    // smallest_fit is 8, so 1.83 is used.
    view_->setZoomMode(QPdfView::ZoomMode::Custom);
    view_->setZoomFactor(std::min(smallest_fit, max_zoom_));
}

// Out-of-range or empty pages give an empty size. In the fitting modes the factor is worked out
// per page as the view fits it, since the view keeps no factor of its own there.
QSizeF PdfWindow::DrawnPageSize(int page) const {
    if (page < 0 || static_cast<size_t>(page) >= page_pixels_.size())
        return {};
    const QSizeF pixels = page_pixels_[static_cast<size_t>(page)];
    if (pixels.isEmpty())
        return {};
    const QMargins m = view_->documentMargins();
    const qreal dpr = view_->devicePixelRatioF();
    const qreal width = (view_->viewport()->width() - m.left() - m.right()) * dpr;
    const qreal height = (view_->viewport()->height() - m.top() - m.bottom()) * dpr;
    qreal factor = view_->zoomFactor();
    if (view_->zoomMode() == QPdfView::ZoomMode::FitToWidth)
        factor = width / pixels.width();
    else if (view_->zoomMode() == QPdfView::ZoomMode::FitInView)
        factor = std::min(width / pixels.width(), height / pixels.height());
    return pixels * factor;
}

// Leaving fitting stops a resize from replacing the factor. The lower limit is min(kMinZoom,
// max_zoom_) so that the low end never exceeds the high one, as std::clamp requires.
void PdfWindow::SetCustomZoom(qreal factor) {
    fit_ = Fit::None;
    view_->setZoomMode(QPdfView::ZoomMode::Custom);
    view_->setZoomFactor(std::clamp(factor, std::min(kMinZoom, max_zoom_), max_zoom_));
}

// Only the current page counts. Example: 788 free logical pixels across an A4 page, 595 points at
// 96 dpi (about 793 pixels), in FitToWidth gives about 0.99, and a ZoomIn then asks for about
// 1.24.
qreal PdfWindow::EffectiveZoom() const {
    if (view_->zoomMode() == QPdfView::ZoomMode::Custom || document_->pageCount() < 1)
        return view_->zoomFactor();
    // In the fitting modes the view keeps no factor: work out the one it draws with, so zooming
    // goes on from the size on the screen.
    const QSizeF points = document_->pagePointSize(view_->pageNavigator()->currentPage());
    // A page with no size cannot be divided by, so the view's stored factor is used.
    if (points.isEmpty())
        return view_->zoomFactor();
    const QScreen* screen = view_->screen();
    const qreal per_point = (screen ? screen->logicalDotsPerInch() : 96.0) / 72.0;
    const QMargins m = view_->documentMargins();
    const qreal width =
        (view_->viewport()->width() - m.left() - m.right()) / (points.width() * per_point);
    if (view_->zoomMode() == QPdfView::ZoomMode::FitToWidth)
        return width;
    const qreal height =
        (view_->viewport()->height() - m.top() - m.bottom()) / (points.height() * per_point);
    return std::min(width, height);
}

void PdfWindow::ZoomIn() {
    SetCustomZoom(EffectiveZoom() * kZoomStep);
}

void PdfWindow::ZoomOut() {
    SetCustomZoom(EffectiveZoom() / kZoomStep);
}

void PdfWindow::FitWidth() {
    fit_ = Fit::Width;
    ApplyZoom();
}

void PdfWindow::FitPage() {
    fit_ = Fit::Page;
    ApplyZoom();
}

void PdfWindow::ActualSize() {
    SetCustomZoom(1.0);
}

// With no pages both labels are emptied. Pages are shown counting from 1, and a custom factor is
// shown rounded to a percent: 1.25 becomes "125%".
void PdfWindow::UpdatePageLabel() {
    const int pages = document_->pageCount();
    if (pages < 1) {
        page_label_->clear();
        zoom_label_->clear();
        return;
    }
    page_label_->setText(
        QStringLiteral("Page %1 of %2").arg(view_->pageNavigator()->currentPage() + 1).arg(pages));
    switch (view_->zoomMode()) {
    case QPdfView::ZoomMode::FitToWidth:
        zoom_label_->setText(QStringLiteral("Fit width"));
        break;
    case QPdfView::ZoomMode::FitInView:
        zoom_label_->setText(QStringLiteral("Fit page"));
        break;
    default:
        zoom_label_->setText(QStringLiteral("%1%").arg(qRound(view_->zoomFactor() * 100)));
    }
}

// Maps the display's icon and buttons to a modal QMessageBox and waits for it to close.
int QtMessageDisplay::Show(const MInfDisplay::Box& box) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (box.icon) {
    case MInfDisplay::Icon::Information:
        icon = QMessageBox::Information;
        break;
    case MInfDisplay::Icon::Warning:
        icon = QMessageBox::Warning;
        break;
    case MInfDisplay::Icon::Error:
        icon = QMessageBox::Critical;
        break;
    case MInfDisplay::Icon::Question:
        icon = QMessageBox::Question;
        break;
    case MInfDisplay::Icon::None:
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (box.buttons == MInfDisplay::Buttons::YesNo)
        buttons = QMessageBox::Yes | QMessageBox::No;
    else if (box.buttons == MInfDisplay::Buttons::YesNoCancel)
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QMessageBox message(icon, QString::fromStdString(box.caption), QString::fromStdString(box.text),
                        buttons);
    // Yes, No and Cancel map to their answers; any other result, such as Ok, gives AnswerOk.
    switch (message.exec()) {
    case QMessageBox::Yes:
        return MInfDisplay::AnswerYes;
    case QMessageBox::No:
        return MInfDisplay::AnswerNo;
    case QMessageBox::Cancel:
        return MInfDisplay::AnswerCancel;
    default:
        return MInfDisplay::AnswerOk;
    }
}
