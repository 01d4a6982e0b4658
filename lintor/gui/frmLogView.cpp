// The "View Log Files" dialog.
#include "lintor/gui/frmLogView.h"

#include "common/CError.h"
#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfDisplay.h"
#include "lintor/gui/DesktopOpen.h"
#include "lintor/gui/QtDisplay.h"
#include "lintor/gui/frmLogSend.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

namespace {

// The one-letter tag each row holds: "f" a file, "d" a folder, "v" a drive; ActOnSelected and
// SendLog act on it.
constexpr int kTagRole = Qt::UserRole;
// The entry's name as the file system's bytes (a name need not be UTF-8).
constexpr int kNameRole = Qt::UserRole + 1;

// Returns the entry's name exactly as it was stored from LogFolder's entry, so it can be joined
// back into a path unchanged.
std::string NameOf(const QTreeWidgetItem* item) {
    return item->data(0, kNameRole).toByteArray().toStdString();
}

// Maps an entry's icon key to a style icon; any key not listed, including an empty one, gets the
// hard disk icon.
QIcon IconFor(const std::string& key) {
    QStyle* style = QApplication::style();
    if (key == "folder")
        return style->standardIcon(QStyle::SP_DirIcon);
    if (key == "file")
        return style->standardIcon(QStyle::SP_FileIcon);
    if (key == "cdrom")
        return style->standardIcon(QStyle::SP_DriveCDIcon);
    if (key == "network_drive")
        return style->standardIcon(QStyle::SP_DriveNetIcon);
    if (key == "floppy")
        return style->standardIcon(QStyle::SP_DriveFDIcon);
    return style->standardIcon(QStyle::SP_DriveHDIcon);
}

} // namespace

frmLogView::frmLogView(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("View Log Files"));
    setObjectName(QStringLiteral("frmLogView"));
    if (parent != nullptr)
        setWindowIcon(parent->windowIcon());

    Frame1_ = new QGroupBox(QStringLiteral("Log Files"), this);
    Frame1_->setObjectName(QStringLiteral("Frame1"));
    QFont bold = Frame1_->font();
    bold.setBold(true);
    Frame1_->setFont(bold);
    auto* frameLayout = new QVBoxLayout(Frame1_);
    Label1_ = new QLabel(QStringLiteral("Double click on the log file you wish to view."), Frame1_);
    Label1_->setObjectName(QStringLiteral("Label1"));
    QFont normal = Label1_->font();
    normal.setBold(false);
    Label1_->setFont(normal);
    frameLayout->addWidget(Label1_);
    lvwFiles_ = new QTreeWidget(Frame1_);
    lvwFiles_->setObjectName(QStringLiteral("lvwFiles"));
    lvwFiles_->setFont(normal);
    lvwFiles_->setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")});
    lvwFiles_->setRootIsDecorated(false);
    lvwFiles_->setUniformRowHeights(true);
    lvwFiles_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwFiles_->setAllColumnsShowFocus(true);
    lvwFiles_->header()->setStretchLastSection(false);
    lvwFiles_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvwFiles_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lvwFiles_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    lvwFiles_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // The list's key presses go through eventFilter so Enter opens the selected entry, as a double
    // click does.
    lvwFiles_->installEventFilter(this);
    frameLayout->addWidget(lvwFiles_);

    cmdSend_ = new QPushButton(QStringLiteral("&Send Log"), this);
    cmdSend_->setObjectName(QStringLiteral("cmdSend"));
    cmdDone_ = new QPushButton(QStringLiteral("&Done"), this);
    cmdDone_->setObjectName(QStringLiteral("cmdDone"));
    cmdSend_->setAutoDefault(false);
    cmdDone_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSend_);
    buttons->addWidget(cmdDone_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Frame1_, 1);
    layout->addLayout(buttons);
    setTabOrder(lvwFiles_, cmdSend_);
    setTabOrder(cmdSend_, cmdDone_);

    connect(cmdDone_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdSend_, &QPushButton::clicked, this, &frmLogView::SendLog);
    // A single click on a file remembers its name; clicks on folders and drives leave CurrentFile
    // as it was.
    connect(lvwFiles_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (item->data(0, kTagRole).toString() == QLatin1String("f"))
            CurrentFile = NameOf(item);
    });
    connect(lvwFiles_, &QTreeWidget::itemDoubleClicked, this, [this] { ActOnSelected(); });

    // 7155 x 4440 twips.
    resize(std::max(sizeHint().width(), 477), std::max(sizeHint().height(), 296));
    setFixedSize(size());
    QtDisplay::CentreForm(this);
    // The drive list is read once here and passed to every listing FillFileList makes.
    GetLogicalDrives();
}

frmLogView::~frmLogView() = default;

void frmLogView::GetLogicalDrives() {
    DriveList = LogFolder::LogicalDrives();
}

void frmLogView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show reads init_dir; later shows keep the folder and file last reached.
    if (!FirstActivation_)
        return;
    FirstActivation_ = false;
    std::string name, extension;
    // init_dir is split into drive, folder, name and extension; the name and extension become
    // CurrentFile so FillFileList selects that file.
    MInfCommon::SplitPath(init_dir, CurrentDrive, CurrentDir, name, extension);
    CurrentFile = name + extension;
    // A relative folder (a root folder given relative on the command line) is made absolute.
    if (CurrentDir.empty() || CurrentDir[0] != '/') {
        std::error_code ec;
        CurrentDir = MInfCommon::AddBackslash(
            std::filesystem::absolute(CurrentDir.empty() ? "." : CurrentDir, ec)
                .lexically_normal()
                .string());
    }
    FillFileList();
    // Send Log shows only when a factory for the send dialog has been set.
    cmdSend_->setVisible(static_cast<bool>(send_files_form));
}

void frmLogView::FillFileList() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lvwFiles_->clear();
    std::vector<LogFolder::Entry> entries;
    // The loop ends when a listing succeeds or on any error other than PlatformError::BadFileName,
    // which is shown and leaves the list empty. On BadFileName the user chooses: Retry reads the
    // same folder again; Cancel falls back to the root folder with no drive and tries that.
    for (;;) {
        try {
            entries = LogFolder::ListFolder(CurrentDrive + CurrentDir, file_filter, DriveList);
            break;
        } catch (const RuntimeError& e) {
            if (e.number != PlatformError::BadFileName) {
                RecordError(SharedError(), e, "");
                MInfDisplay::ShowError(SharedError());
                QApplication::restoreOverrideCursor();
                return;
            }
            // The drive part is empty here, so the folder names the place that cannot be read.
            const int answer = MInfDisplay::CurrentDisplay().Show(
                {"Cannot read from drive " + CurrentDrive + CurrentDir, "",
                 MInfDisplay::Icon::Error, MInfDisplay::Buttons::RetryCancel});
            if (answer != MInfDisplay::AnswerRetry) {
                CurrentDrive.clear();
                // assign(1, '/'), not = "/": GCC 12 warns falsely (-Wrestrict) on the latter
                // in Release builds.
                CurrentDir.assign(1, '/');
            }
        }
    }
    // The items are built first and added in one call; the entry named by CurrentFile, if it is a
    // file, becomes the current item and is scrolled into view.
    QTreeWidgetItem* selected = nullptr;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<int>(entries.size()));
    for (const auto& entry : entries) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::fromStdString(entry.name));
        item->setText(1, QString::fromStdString(entry.size));
        item->setText(2, QString::fromStdString(entry.modified));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setIcon(0, IconFor(entry.icon));
        item->setData(0, kTagRole, QString(QChar::fromLatin1(entry.tag)));
        item->setData(0, kNameRole, QByteArray::fromStdString(entry.name));
        if (entry.tag == 'f' && !CurrentFile.empty() && entry.name == CurrentFile)
            selected = item;
        items.append(item);
    }
    lvwFiles_->addTopLevelItems(items);
    if (selected != nullptr) {
        lvwFiles_->setCurrentItem(selected);
        lvwFiles_->scrollToItem(selected);
    }
    // The frame's title names the folder now listed, as LogFolder::FrameCaption words it.
    Frame1_->setTitle(QString::fromStdString(LogFolder::FrameCaption(CurrentDrive + CurrentDir)));
    QApplication::restoreOverrideCursor();
}

// Acts on the current item only while it is selected: a file opens with the desktop's program for
// it, a folder or a drive becomes the listed folder, and any other tag is ignored.
void frmLogView::ActOnSelected() {
    QTreeWidgetItem* item = lvwFiles_->currentItem();
    if (item == nullptr || !item->isSelected())
        return;
    const QString tag = item->data(0, kTagRole).toString();
    const std::string name = NameOf(item);
    if (tag == QLatin1String("f")) {
        CurrentFile = name;
        DesktopOpen::ShowFile(QString::fromStdString(CurrentDrive + CurrentDir + CurrentFile));
        return;
    }
    if (tag == QLatin1String("d")) {
        // ".." goes to LogFolder::ParentDir; any other folder name is appended to the current
        // folder.
        if (name == "..")
            CurrentDir = LogFolder::ParentDir(CurrentDir);
        else
            CurrentDir += name;
    } else if (tag == QLatin1String("v")) {
        // A drive is a mount point: its folder in the one tree of folders.
        CurrentDrive.clear();
        CurrentDir = name;
    } else {
        return;
    }
    // CurrentFile is cleared so nothing is preselected in the folder just entered; the folder goes
    // through MInfCommon::AddBackslash, as in showEvent, before it is listed.
    CurrentFile.clear();
    CurrentDir = MInfCommon::AddBackslash(CurrentDir);
    FillFileList();
}

// Sends only a selected file: with nothing selected, or a folder or drive selected, it warns and
// stops.
void frmLogView::SendLog() {
    QTreeWidgetItem* item = lvwFiles_->currentItem();
    if (item == nullptr || !item->isSelected() ||
        item->data(0, kTagRole).toString() != QLatin1String("f")) {
        MInfDisplay::CurrentDisplay().Show({"Select a file and not a drive or directory.", "",
                                            MInfDisplay::Icon::Warning, MInfDisplay::Buttons::Ok});
        return;
    }
    CurrentFile = NameOf(item);
    // Without a send dialog factory the chosen file is remembered but nothing is sent; the button
    // is hidden then.
    if (!send_files_form)
        return;
    // The send dialog gets the full path before it runs modally, and is destroyed when this method
    // returns, since the unique_ptr owns it.
    std::unique_ptr<frmLogSend> sender = send_files_form(this);
    sender->setWindowIcon(windowIcon());
    sender->file_to_send = CurrentDrive + CurrentDir + CurrentFile;
    sender->exec();
}

bool frmLogView::eventFilter(QObject* watched, QEvent* event) {
    // Enter in the list opens the selected entry and is consumed, so the dialog itself sees no
    // Enter.
    if (watched == lvwFiles_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            ActOnSelected();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
