// The progress dialog.
#include "lintor/gui/frmCarrow.h"

#include "common/CError.h"
#include "common/MInfDisplay.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/MainMod.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

frmCarrow::frmCarrow(QWidget* parent) : frmCarrow(CDocument::Instance(), parent) {}

frmCarrow::frmCarrow(CDocument& document, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      sequencer_(document, *this) {
    setObjectName("frmCarrow");
    setModal(true);
    setFixedSize(kWidth, kHeight);

    auto* frame = new QGroupBox(this);
    QFont bold = frame->font();
    bold.setBold(true);
    frame->setFont(bold);
    lblAction_ = new QLabel(frame);
    lblAction_->setObjectName("lblAction");
    lblAction_->setFont(bold);
    lblStatus_ = new QLabel(frame);
    lblStatus_->setObjectName("lblStatus");
    // Set explicitly: a font equal to the dialog's would still inherit the frame's bold.
    QFont normal = frame->font();
    normal.setBold(false);
    lblStatus_->setFont(normal);
    lblStatus_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblStatus_->setWordWrap(true);
    // Room for the progress word, an empty line and the byte count.
    lblStatus_->setMinimumHeight(QFontMetrics(normal).lineSpacing() * 3);
    lblAction_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* inner = new QVBoxLayout(frame);
    inner->addWidget(lblAction_);
    inner->addWidget(lblStatus_, 1);

    CancelButton_ = new QPushButton("Cancel", this);
    CancelButton_->setObjectName("CancelButton");
    CancelButton_->setAutoDefault(false);
    connect(CancelButton_, &QPushButton::clicked, this, &frmCarrow::Cancel);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(CancelButton_);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(frame, 1);
    layout->addLayout(buttons);

    // Loading empties both labels.
    lblAction_->clear();
    lblStatus_->clear();
    // The size is fixed: the controls take their places now, not only once the dialog shows
    // (the frame's own layout too: a hidden frame is not told of its new size).
    layout->activate();
    inner->activate();
}

frmCarrow::~frmCarrow() = default;

void frmCarrow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (activated_)
        return;
    activated_ = true;
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->geometry();
        const auto pos = MInfDisplay::CentreForm(area.width(), area.height(),
                                                 frameGeometry().width(), frameGeometry().height());
        move(area.left() + pos.left, area.top() + pos.top);
    }
    // The operation runs once the dialog is up, inside its modal loop.
    QTimer::singleShot(0, this, &frmCarrow::Activate);
}

void frmCarrow::Activate() {
    setWindowTitle(QString::fromUtf8(MainMod::kAppTitle));
    if (parentWidget() != nullptr)
        setWindowIcon(parentWidget()->window()->windowIcon());
    QCoreApplication::processEvents();

    sequencer_.Run();
    unsetCursor();
    done(QDialog::Accepted);
}

void frmCarrow::ExecWithoutFocus() {
    setModal(false);
    setWindowModality(Qt::NonModal);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    if (isVisible())
        loop.exec();
}

void frmCarrow::Cancel() {
    const int answer = MInfDisplay::CurrentDisplay().Show(
        {"Cancel processing?", "", MInfDisplay::Icon::Question, MInfDisplay::Buttons::YesNo});
    if (answer == MInfDisplay::AnswerYes)
        sequencer_.Cancel();
}

void frmCarrow::closeEvent(QCloseEvent* event) {
    // The close box while an operation runs is a Cancel: asked, then the operation ends itself.
    if (sequencer_.Running()) {
        event->ignore();
        Cancel();
        return;
    }
    QDialog::closeEvent(event);
}

void frmCarrow::reject() {
    // Escape while an operation runs is a Cancel too.
    if (sequencer_.Running()) {
        Cancel();
        return;
    }
    QDialog::reject();
}

void frmCarrow::SetAction(const std::string& caption) {
    lblAction_->setText(QString::fromStdString(caption));
    lblAction_->repaint();
}

void frmCarrow::SetStatus(const std::string& text) {
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    lblStatus_->setText(shown);
    lblStatus_->repaint();
}

void frmCarrow::SetBusyCursor() {
    setCursor(Qt::WaitCursor);
}
