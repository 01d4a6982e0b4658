// The About box.
#include "lintor/gui/frmAbout.h"

#include "common/Error.h"
#include "lintor/core/MainMod.h"
#include "lintor/gui/DesktopOpen.h"
#include "lintor/gui/QtDisplay.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The flags keep only a title bar and a close box, so there are no minimise or maximise boxes.
frmAbout::frmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    // One AppTitle call serves both the window caption and the bold title label.
    const QString title = QString::fromStdString(AppTitle());
    setWindowTitle(QStringLiteral("About ") + title);

    auto* grid = new QGridLayout(this);
    picIcon_ = new QLabel(this);
    picIcon_->setObjectName(QStringLiteral("picIcon"));
    // The 48-pixel box is larger than the 32-pixel pixmap SetIcon puts in it. Centring keeps the
    // margin even, and the box spans rows 0 to 2 of column 0.
    picIcon_->setFixedSize(48, 48);
    picIcon_->setAlignment(Qt::AlignCenter);
    grid->addWidget(picIcon_, 0, 0, 3, 1, Qt::AlignTop);

    auto* lblTitle = new QLabel(title, this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = lblTitle->font();
    bold.setBold(true);
    // The title font is the label's default grown by a quarter; a 8 pt font becomes 10 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.25);
    lblTitle->setFont(bold);
    grid->addWidget(lblTitle, 0, 1);

    auto* lblVersion = new QLabel(QStringLiteral("Version ") + VersionText(), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    grid->addWidget(lblVersion, 1, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // Row 2 is left empty, so the line sits under the icon's three-row span and reaches across
    // both columns.
    grid->addWidget(line, 3, 0, 1, 2);

    auto* lblDisclaimer = new QLabel(LegalNotice(), this);
    lblDisclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    lblDisclaimer->setWordWrap(true);
    // With word wrap on, the minimum width keeps the notice from being wrapped into a narrow, tall
    // column.
    lblDisclaimer->setMinimumWidth(300);

    cmdOK_ = new QPushButton(QStringLiteral("OK"), this);
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    // OK is the default button, so Enter closes the box through accept.
    cmdOK_->setDefault(true);
    cmdSysInfo_ = new QPushButton(QStringLiteral("&System Info..."), this);
    cmdSysInfo_->setObjectName(QStringLiteral("cmdSysInfo"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdOK_);
    buttons->addWidget(cmdSysInfo_);
    buttons->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblDisclaimer, 1);
    bottom->addLayout(buttons);
    grid->addLayout(bottom, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    connect(cmdOK_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdSysInfo_, &QPushButton::clicked, this, [] { DesktopOpen::StartSystemInfo(); });

    // 5730 x 3615 twips.
    resize(std::max(sizeHint().width(), 382), std::max(sizeHint().height(), 241));
    // The larger of the size hint and the twips minimum (5730/15 = 382, 3615/15 = 241) is fixed so
    // the box cannot be resized. Centring comes after that, on the final size.
    setFixedSize(size());
    QtDisplay::CentreForm(this);
}

void frmAbout::SetIcon(const QIcon& icon) {
    setWindowIcon(icon);
    // The window icon gets the whole icon, while the picture box gets a 32 by 32 pixmap drawn from
    // it; until this is called the box stays empty.
    picIcon_->setPixmap(icon.pixmap(32, 32));
}

// The text is MainMod::ProgramVersion as it stands; the constructor adds the "Version " prefix.
QString frmAbout::VersionText() {
    return QString::fromStdString(MainMod::ProgramVersion());
}

QString frmAbout::LegalNotice() {
    return QStringLiteral(
        "Warning: this program is protected by copyright law. Copying or distributing it, in "
        "whole or in part, without the owner's permission is not allowed.");
}
