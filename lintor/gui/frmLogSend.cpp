// The "Send Log File" dialog: the transfer's settings, the questions, the progress and the end.
#include "lintor/gui/frmLogSend.h"

#include "common/CError.h"
#include "common/MInfCommon.h"
#include "common/MInfDisplay.h"
#include "lintor/core/LogMod.h"
#include "lintor/gui/QtDisplay.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Shows a Yes/No box, with the question icon unless another is given, and returns the answer for
// comparison with MInfDisplay::AnswerYes.
int Ask(const std::string& text, MInfDisplay::Icon icon = MInfDisplay::Icon::Question) {
    return MInfDisplay::CurrentDisplay().Show({text, "", icon, MInfDisplay::Buttons::YesNo});
}

// Shows a box with only OK; its answer is not needed.
void Tell(const std::string& text, MInfDisplay::Icon icon) {
    MInfDisplay::CurrentDisplay().Show({text, "", icon, MInfDisplay::Buttons::Ok});
}

} // namespace

const char* frmLogSend::DefaultAddress() {
    // No support server is known here; the user types the address.
    return "";
}

frmLogSend::frmLogSend(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Send Log File"));
    setObjectName(QStringLiteral("frmLogSend"));
    if (parent != nullptr)
        setWindowIcon(parent->windowIcon());

    SSTab1_ = new QTabWidget(this);
    SSTab1_->setObjectName(QStringLiteral("SSTab1"));
    auto* destination = new QWidget;
    auto* advanced = new QWidget;
    SSTab1_->addTab(destination, QStringLiteral("Destination"));
    SSTab1_->addTab(advanced, QStringLiteral("Advanced"));

    // Makes text box index on a page, routes its events through eventFilter so Enter moves on, and
    // stores it in text1_, which Text1, MakeRequest and the tab order read by index.
    auto makeText = [this](int index, QWidget* page) {
        auto* box = new QLineEdit(page);
        box->setObjectName(QStringLiteral("Text1_%1").arg(index));
        box->installEventFilter(this);
        text1_[index] = box;
        return box;
    };
    // Puts a caption and its field on one grid row; setBuddy lets the caption's & key move focus
    // to the field.
    auto addRow = [](QGridLayout* grid, int row, const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
    };

    auto* grid = new QGridLayout(destination);
    addRow(grid, 0, QStringLiteral("&Address:"), makeText(0, destination));
    addRow(grid, 1, QStringLiteral("&Login ID:"), makeText(1, destination));
    addRow(grid, 2, QStringLiteral("&Password:"), makeText(2, destination));
    addRow(grid, 3, QStringLiteral("&Directory:"), makeText(3, destination));
    grid->setRowStretch(4, 1);
    // The password is masked as it is typed.
    text1_[2]->setEchoMode(QLineEdit::Password);

    grid = new QGridLayout(advanced);
    auto* timeOut = new QHBoxLayout;
    // The Time Out box takes at most 3 digits, so 0 to 999 seconds.
    makeText(4, advanced);
    text1_[4]->setMaxLength(3);
    text1_[4]->setMaximumWidth(60);
    // Digits only, typed or pasted.
    text1_[4]->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,3}")), text1_[4]));
    timeOut->addWidget(text1_[4]);
    timeOut->addWidget(new QLabel(QStringLiteral("seconds")));
    timeOut->addStretch();
    auto* lblTimeOut = new QLabel(QStringLiteral("&Time Out:"));
    lblTimeOut->setBuddy(text1_[4]);
    grid->addWidget(lblTimeOut, 0, 0);
    grid->addLayout(timeOut, 0, 1);
    cboConnect_ = new QComboBox(advanced);
    cboConnect_->setObjectName(QStringLiteral("cboConnect"));
    cboConnect_->addItems({QStringLiteral("Passive"), QStringLiteral("Active")});
    // The combo box's index 0, Passive, is what MakeRequest turns into request.passive; index 1 is
    // Active.
    cboConnect_->installEventFilter(this);
    addRow(grid, 1, QStringLiteral("&Connection:"), cboConnect_);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);

    barProgress_ = new QProgressBar(this);
    barProgress_->setObjectName(QStringLiteral("barProgress"));
    barProgress_->setRange(0, 100);
    // The progress bar and its label stay hidden until SetBusy(true) shows them for a send.
    barProgress_->hide();
    lblProgress_ = new QLabel(this);
    lblProgress_->setObjectName(QStringLiteral("lblProgress"));
    lblProgress_->hide();

    cmdSend_ = new QPushButton(QStringLiteral("&Send"), this);
    cmdSend_->setObjectName(QStringLiteral("cmdSend"));
    cmdCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
    // Neither button is a default, so Enter reaches keyPressEvent and moves focus rather than
    // sending or cancelling.
    cmdSend_->setAutoDefault(false);
    cmdCancel_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblProgress_);
    buttons->addWidget(barProgress_, 1);
    buttons->addStretch();
    buttons->addWidget(cmdSend_);
    buttons->addWidget(cmdCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SSTab1_);
    layout->addLayout(buttons);

    setTabOrder(SSTab1_, text1_[0]);
    setTabOrder(text1_[0], text1_[1]);
    setTabOrder(text1_[1], text1_[2]);
    setTabOrder(text1_[2], text1_[3]);
    setTabOrder(text1_[3], text1_[4]);
    setTabOrder(text1_[4], cboConnect_);
    setTabOrder(cboConnect_, cmdSend_);
    setTabOrder(cmdSend_, cmdCancel_);

    connect(cmdSend_, &QPushButton::clicked, this, &frmLogSend::Send);
    connect(cmdCancel_, &QPushButton::clicked, this, &frmLogSend::reject);

    // Defaults: the address from DefaultAddress, an anonymous login, a 10-second time-out and
    // passive mode.
    text1_[0]->setText(QString::fromLatin1(DefaultAddress()));
    text1_[1]->setText(QStringLiteral("anonymous"));
    text1_[4]->setText(QStringLiteral("10"));
    cboConnect_->setCurrentIndex(0);

    // 5040 x 2820 twips.
    resize(std::max(sizeHint().width(), 336), std::max(sizeHint().height(), 188));
    setFixedSize(size());
    QtDisplay::CentreForm(this);
}

QLineEdit* frmLogSend::Text1(int index) const {
    return index >= 0 && index < 5 ? text1_[index] : nullptr;
}

bool frmLogSend::eventFilter(QObject* watched, QEvent* event) {
    // Enter moves to the next control, as Tab does, and goes no further; a box selects its
    // text on entry.
    if (QtDisplay::FieldEvent(watched, event, [this] { focusNextChild(); }))
        return true;
    return QDialog::eventFilter(watched, event);
}

void frmLogSend::keyPressEvent(QKeyEvent* event) {
    // Enter on the dialog itself, outside the filtered boxes, also only moves to the next control.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        focusNextChild();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Busy shows the bar at 1 with an empty progress text, pushes a wait cursor and disables the tabs
// and Send; not busy pops the cursor and hides both. Each SetBusy(true) needs one SetBusy(false)
// to restore the cursor, and reject and closeEvent read Send's enabled state as meaning no send
// runs.
void frmLogSend::SetBusy(bool busy) {
    if (busy) {
        barProgress_->setValue(1);
        barProgress_->show();
        lblProgress_->clear();
        lblProgress_->show();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
        barProgress_->hide();
        lblProgress_->hide();
    }
    SSTab1_->setEnabled(!busy);
    cmdSend_->setEnabled(!busy);
}

LogSender::Request frmLogSend::MakeRequest() const {
    LogSender::Request request;
    request.address = text1_[0]->text().toStdString();
    request.login = text1_[1]->text().toStdString();
    request.password = text1_[2]->text().toStdString();
    request.folder = text1_[3]->text().toStdString();
    request.timeout_seconds = text1_[4]->text().toInt(); // digits only; empty is 0
    request.passive = cboConnect_->currentIndex() == 0;
    request.file = file_to_send;
    request.known_hosts = LogSender::DefaultKnownHosts();
    request.identity = LogSender::DefaultIdentity();
    return request;
}

// Only one sending at a time: a click while job_ exists does nothing.
void frmLogSend::Send() {
    if (job_)
        return;
    if (Ask("Send " + file_to_send + " now?") != MInfDisplay::AnswerYes)
        return;
    // The folder is passed through MInfCommon::RemoveBackslash and written back to the box before
    // MakeRequest reads it, so the request carries the same folder the box shows.
    std::string directory = text1_[3]->text().toStdString();
    MInfCommon::RemoveBackslash(directory);
    text1_[3]->setText(QString::fromStdString(directory));

    LogSender::Request request = MakeRequest();
    LogSender::Target target;
    std::string problem;
    // The address is parsed and the folder added before anything is shown busy; AddFolder runs
    // only when ParseAddress succeeded, and either failure leaves its reason in problem for the
    // warning.
    if (!LogSender::ParseAddress(request.address, target, problem) ||
        !LogSender::AddFolder(target, request.folder, problem)) {
        Tell(problem, MInfDisplay::Icon::Warning);
        return;
    }
    // For an address LogSender::SendsInClear reports, the user must confirm once more; No leaves
    // the dialog as it was.
    if (LogSender::SendsInClear(request.address) &&
        Ask(MInfCommon::OneLine(request.address) +
                " is plain FTP: the password is sent unencrypted, and so is the log file; "
                "anyone on the way can read them. Use ftps:// or sftp:// where the server "
                "offers it.\n\nSend anyway?",
            MInfDisplay::Icon::Warning) != MInfDisplay::AnswerYes)
        return;

    // Busy is set before the job is made so its first progress call finds the bar shown; if making
    // it throws, busy is undone so the wait cursor is popped.
    SetBusy(true);
    try {
        // The job's callbacks run on its thread: they hand their values to this window's
        // thread.
        job_ = std::make_unique<LogSender::Job>(
            std::move(request),
            [this](uint64_t sent, uint64_t total) {
                // QueuedConnection makes ShowProgress run later on this window's thread, not
                // inside the job's callback.
                QMetaObject::invokeMethod(
                    this, [this, sent, total] { ShowProgress(sent, total); }, Qt::QueuedConnection);
            },
            [this](const LogSender::Result& result) {
                QMetaObject::invokeMethod(
                    this, [this, result] { Finish(result); }, Qt::QueuedConnection);
            });
    } catch (const std::exception& e) {
        SetBusy(false);
        RecordError(SharedError(), e, "");
        MInfDisplay::ShowError(SharedError());
    }
}

// Calls queued before Finish or the destructor reset job_ find it empty and are dropped. The
// percent is sent * 100 / total, 100 when total is 0, and never below 1; e.g. 512000 of 1024000
// bytes gives 50 and "500 of 1000 KB", the sizes rounded up to whole KB, so 1 byte shows as 1 KB.
void frmLogSend::ShowProgress(uint64_t sent, uint64_t total) {
    if (!job_)
        return;
    const int percent = total == 0 ? 100 : static_cast<int>(sent * 100 / total);
    barProgress_->setValue(std::max(percent, 1));
    lblProgress_->setText(
        QStringLiteral("%1 of %2 KB").arg((sent + 1023) / 1024).arg((total + 1023) / 1024));
}

// A result arriving once job_ has been reset finds it empty and is ignored.
void frmLogSend::Finish(const LogSender::Result& result) {
    if (!job_)
        return;
    job_.reset(); // its thread has ended or is ending: done was its last call
    SetBusy(false);
    // A sent file is logged, reported and closes the dialog; a cancelled one ends silently, since
    // the user asked for it; any other end logs and shows the error and leaves the dialog open
    // with its settings for another try.
    if (result.sent) {
        LogMod::LogIt("Log file " + file_to_send + " sent to " + result.remote);
        Tell("The log file was sent to " + result.remote + ".", MInfDisplay::Icon::Information);
        accept();
        return;
    }
    if (result.cancelled)
        return;
    LogMod::LogIt("Log file not sent: " + result.error);
    Tell(result.error, MInfDisplay::Icon::Error);
}

// SetBusy(false) here pops the wait cursor pushed when the send began.
frmLogSend::~frmLogSend() {
    if (job_) {
        job_.reset();
        SetBusy(false);
    }
}

void frmLogSend::reject() {
    // Send is enabled exactly when no send is under way, as SetBusy keeps it.
    if (cmdSend_->isEnabled()) {
        QDialog::reject();
        return;
    }
    // The sending may end while the question is shown; then there is nothing left to stop.
    if (Ask("Stop sending file?") == MInfDisplay::AnswerYes && job_)
        job_->Cancel();
}

// While sending, the title bar's close button does nothing; only Cancel or Esc, through reject,
// can stop the send.
void frmLogSend::closeEvent(QCloseEvent* event) {
    if (!cmdSend_->isEnabled()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
