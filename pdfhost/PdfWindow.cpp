#include "PdfWindow.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <algorithm>

namespace {

constexpr qreal kZoomStep = 1.25;
constexpr qreal kMinZoom = 0.1;
constexpr qreal kMaxZoom = 8.0;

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

PdfWindow::PdfWindow(QWidget* parent)
    : QMainWindow(parent), document_(new QPdfDocument(this)), view_(new QPdfView(this)),
      page_label_(new QLabel(this)), zoom_label_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("PDF Host"));
    view_->setDocument(document_);
    view_->setPageMode(QPdfView::PageMode::MultiPage);
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    view_->setPageSpacing(12);
    setCentralWidget(view_);

    QToolBar* tools = addToolBar(QStringLiteral("View"));
    tools->setMovable(false);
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

    statusBar()->addWidget(page_label_);
    statusBar()->addPermanentWidget(zoom_label_);
    connect(view_->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this,
            &PdfWindow::UpdatePageLabel);
    connect(view_, &QPdfView::zoomFactorChanged, this, &PdfWindow::UpdatePageLabel);
    connect(view_, &QPdfView::zoomModeChanged, this, &PdfWindow::UpdatePageLabel);
    resize(800, 1000);
}

bool PdfWindow::Open(const QString& path) {
    const QFileInfo info(path);
    QPdfDocument::Error error = QPdfDocument::Error::FileNotFound;
    if (info.isFile() && info.isReadable())
        error = document_->load(path);
    if (error != QPdfDocument::Error::None || document_->pageCount() < 1) {
        document_->close();
        const std::string reason =
            (error == QPdfDocument::Error::None ? QStringLiteral("it has no pages")
                                                : ReasonText(error))
                .toStdString();
        MInfDisplay::Box box;
        box.text = "Cannot show '" + path.toStdString() + "': " + reason + ".";
        box.caption = "PDF Host";
        box.icon = MInfDisplay::Icon::Error;
        MInfDisplay::CurrentDisplay().Show(box);
        return false;
    }
    setWindowTitle(info.fileName() + QStringLiteral(" - PDF Host"));
    view_->pageNavigator()->jump(0, {}, 0);
    UpdatePageLabel();
    return true;
}

void PdfWindow::SetCustomZoom(qreal factor) {
    view_->setZoomMode(QPdfView::ZoomMode::Custom);
    view_->setZoomFactor(std::clamp(factor, kMinZoom, kMaxZoom));
}

qreal PdfWindow::EffectiveZoom() const {
    if (view_->zoomMode() == QPdfView::ZoomMode::Custom || document_->pageCount() < 1)
        return view_->zoomFactor();
    // In the fitting modes the view keeps no factor: work out the one it draws with, so zooming
    // goes on from the size on the screen.
    const QSizeF points = document_->pagePointSize(view_->pageNavigator()->currentPage());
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
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
}

void PdfWindow::FitPage() {
    view_->setZoomMode(QPdfView::ZoomMode::FitInView);
}

void PdfWindow::ActualSize() {
    SetCustomZoom(1.0);
}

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
