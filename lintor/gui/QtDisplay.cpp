// The windowed program's display: MInfDisplay's boxes as modal QMessageBoxes.
#include "lintor/gui/QtDisplay.h"

#include "common/Error.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

// A CR LF pair becomes one break instead of two; a lone CR is left as it is.
QString BoxText(const std::string& text) {
    QString out = QString::fromStdString(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

// None, and any value not listed, gives no icon.
QMessageBox::Icon IconOf(MInfDisplay::Icon icon) {
    switch (icon) {
    case MInfDisplay::Icon::Information:
        return QMessageBox::Information;
    case MInfDisplay::Icon::Warning:
        return QMessageBox::Warning;
    case MInfDisplay::Icon::Error:
        return QMessageBox::Critical;
    case MInfDisplay::Icon::Question:
        return QMessageBox::Question;
    case MInfDisplay::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

std::unique_ptr<QMessageBox> QtDisplay::MakeBox(const MInfDisplay::Box& box, QWidget* parent) {
    // A box with no caption of its own takes the application title.
    const QString caption = box.caption.empty() ? QString::fromStdString(AppTitle())
                                                : QString::fromStdString(box.caption);
    // Made with no buttons; the switch below adds them for each set.
    auto message = std::make_unique<QMessageBox>(IconOf(box.icon), caption, BoxText(box.text),
                                                 QMessageBox::NoButton, parent);
    // Plain text, so a message holding angle brackets or tags is shown as written and never read
    // as markup.
    message->setTextFormat(Qt::PlainText);
    // The escape button is the set's most negative choice: Ok, No, or Cancel. Esc gives that
    // answer.
    switch (box.buttons) {
    case MInfDisplay::Buttons::Ok:
        message->setStandardButtons(QMessageBox::Ok);
        message->setDefaultButton(QMessageBox::Ok);
        message->setEscapeButton(QMessageBox::Ok);
        break;
    case MInfDisplay::Buttons::YesNo:
        message->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        message->setDefaultButton(QMessageBox::Yes);
        message->setEscapeButton(QMessageBox::No);
        break;
    case MInfDisplay::Buttons::YesNoCancel:
        message->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        message->setDefaultButton(QMessageBox::Yes);
        message->setEscapeButton(QMessageBox::Cancel);
        break;
    case MInfDisplay::Buttons::RetryCancel:
        message->setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        message->setDefaultButton(QMessageBox::Retry);
        message->setEscapeButton(QMessageBox::Cancel);
        break;
    }
    return message;
}

// 0 tells Show that the box was closed without one of these buttons.
int QtDisplay::AnswerOf(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok:
        return MInfDisplay::AnswerOk;
    case QMessageBox::Cancel:
        return MInfDisplay::AnswerCancel;
    case QMessageBox::Retry:
        return MInfDisplay::AnswerRetry;
    case QMessageBox::Yes:
        return MInfDisplay::AnswerYes;
    case QMessageBox::No:
        return MInfDisplay::AnswerNo;
    default:
        return 0;
    }
}

// Answers are used in the order queued, one per box.
void QtDisplay::SetNextAnswer(int answer) {
    answers_.push_back(answer);
}

int QtDisplay::Show(const MInfDisplay::Box& box) {
    // Kept before either path, so Last() also holds boxes answered in advance.
    last_ = box;
    // A queued answer is taken without building a box, so nothing modal appears.
    if (!answers_.empty()) {
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    // Parented to the active window so it opens over it; with no active window it is top level.
    auto message = MakeBox(box, QApplication::activeWindow());
    // exec() blocks in a nested event loop until the box is closed.
    message->exec();
    const auto clicked = message->standardButton(message->clickedButton());
    // An unmapped button, or none at all, falls through to the dismiss answer.
    if (const int answer = AnswerOf(clicked); answer != 0)
        return answer;
    // Closed without a button (the window's close box): the escape button's answer.
    return MInfDisplay::DismissAnswer(box.buttons);
}

void QtDisplay::CentreForm(QWidget* window) {
    // The window's own screen, else the primary one. With neither, the window stays where it is.
    const QScreen* screen =
        window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    // The frame size includes the title bar, so the whole outer window is centred.
    const QSize frame = window->frameGeometry().size();
    const auto at =
        MInfDisplay::CentreForm(area.width(), area.height(), frame.width(), frame.height());
    // The offsets are within the available area, so its top left is added; on a second screen or
    // below a panel that corner is not (0, 0).
    window->move(area.left() + at.left, area.top() + at.top);
}

bool QtDisplay::FieldEvent(QObject* watched, QEvent* event, const std::function<void()>& next) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Both the main Return key and the keypad Enter move on. Consuming the key keeps the
        // dialog's default button from taking it.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            next();
            return true;
        }
    } else if (event->type() == QEvent::FocusIn) {
        // The selection is deferred to the event loop so it runs after the focus event is done and
        // the field's own focus handling cannot undo it. The timer belongs to the field, so it is
        // dropped if the field goes first.
        if (auto* box = qobject_cast<QLineEdit*>(watched))
            QTimer::singleShot(0, box, [box] { box->selectAll(); });
    }
    // Focus events are never consumed, so the field still takes the focus.
    return false;
}
