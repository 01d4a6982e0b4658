// The "Send Log File" dialog: gathers where a log file goes (address, login, password, folder,
// time-out, connection mode), asks, sends it with LogSender while showing the progress, and
// says how it ended.
#pragma once

#include "lintor/core/LogSender.h"

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

class frmLogSend : public QDialog {
    Q_OBJECT
public:
    explicit frmLogSend(QWidget* parent = nullptr);
    // A sending still running is stopped.
    ~frmLogSend() override;

    // The full path of the file to send; set by the viewer before the dialog is shown.
    std::string file_to_send;

    QLineEdit* Text1(int index) const; // 0 Address, 1 Login ID, 2 Password, 3 Directory, 4 Time Out
    QComboBox* cboConnect() const { return cboConnect_; }
    QTabWidget* SSTab1() const { return SSTab1_; }
    QPushButton* cmdSend() const { return cmdSend_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

    // Cancel and Esc: the dialog closes unless a send is under way; then they ask whether to
    // stop it, and Yes stops it.
    void reject() override;

    // The settings of the sending as the boxes hold them.
    LogSender::Request MakeRequest() const;

    // The Address box's default.
    static const char* DefaultAddress();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Send();
    void SetBusy(bool busy);
    void ShowProgress(uint64_t sent, uint64_t total);
    void Finish(const LogSender::Result& result);

    QTabWidget* SSTab1_;
    std::array<QLineEdit*, 5> text1_{};
    QComboBox* cboConnect_;
    QPushButton* cmdSend_;
    QPushButton* cmdCancel_;
    QProgressBar* barProgress_;
    QLabel* lblProgress_;
    std::unique_ptr<LogSender::Job> job_; // while a sending runs
};
