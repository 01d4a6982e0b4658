// The "View Log Files" dialog: the folders, matching files and drives of a folder, starting in the
// folder of the current log file; a file opens in the desktop's viewer, and Send Log hands the
// chosen file to the sender.
#pragma once

#include "lintor/core/LogFolder.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QGroupBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class frmLogSend;

class frmLogView : public QDialog {
    Q_OBJECT
public:
    explicit frmLogView(QWidget* parent = nullptr);
    ~frmLogView() override;

    // Set by the caller before the dialog is shown.
    std::string file_filter; // names listed must match it; empty means "*"
    std::string init_dir;    // the file to show first: its folder is listed and it is selected
    // Makes the sender each time Send Log is used; when empty, Send Log is hidden.
    std::function<std::unique_ptr<frmLogSend>(QWidget* parent)> send_files_form;

    std::string CurrentDrive;
    std::string CurrentDir;
    std::string CurrentFile;
    std::vector<LogFolder::DriveEntry> DriveList;

    void GetLogicalDrives();
    void FillFileList();

    QTreeWidget* lvwFiles() const { return lvwFiles_; }
    QGroupBox* Frame1() const { return Frame1_; }
    QPushButton* cmdSend() const { return cmdSend_; }
    QPushButton* cmdDone() const { return cmdDone_; }

    // Double-click or Enter on the selected entry; Send Log.
    void ActOnSelected();
    void SendLog();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* Frame1_;
    QLabel* Label1_;
    QTreeWidget* lvwFiles_;
    QPushButton* cmdSend_;
    QPushButton* cmdDone_;
    bool FirstActivation_ = true;
};
