// The splash window shown while the program starts.
#include "lintor/gui/frmSplash.h"

#include "common/Error.h"
#include "lintor/gui/QtDisplay.h"

#include <QLabel>
#include <QVBoxLayout>

// The flags keep a title bar without the usual window buttons, so the splash cannot be closed by
// hand while the program starts.
frmSplash::frmSplash(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QString::fromStdString(AppTitle()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QString::fromStdString(AppTitle()), this);
    QFont big = title->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    lblMessage_ = new QLabel(QStringLiteral("Please wait while loading ..."), this);
    lblMessage_->setObjectName(QStringLiteral("lblMessage"));
    lblMessage_->setAlignment(Qt::AlignCenter);
    layout->addWidget(lblMessage_);
    // At least 400 by 120 pixels, or the layout's own size when that is larger: a size hint of 350
    // by 90 becomes 400 by 120. The size is then fixed so it cannot be resized.
    resize(std::max(sizeHint().width(), 400), std::max(sizeHint().height(), 120));
    setFixedSize(size());
    QtDisplay::CentreForm(this);
}

void frmSplash::ShowMsg(const std::string& text) {
    lblMessage_->setText(QString::fromStdString(text));
    // repaint() draws the label at once, so the new text shows even while start-up work keeps the
    // event loop from running.
    lblMessage_->repaint();
}

QString frmSplash::Message() const {
    return lblMessage_->text();
}
