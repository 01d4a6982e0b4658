// The About box: the application title, the version, the legal notice, OK and a button that starts
// the system's information tool.
#pragma once

#include <QDialog>
#include <QIcon>

class QLabel;
class QPushButton;

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* parent = nullptr);

    // The caller's icon, shown as the window's icon and in the picture box.
    void SetIcon(const QIcon& icon);

    // The program's version as "major.minor.revision" and its legal notice.
    static QString VersionText();
    static QString LegalNotice();

private:
    QLabel* picIcon_;
    QPushButton* cmdOK_;
    QPushButton* cmdSysInfo_;
};
