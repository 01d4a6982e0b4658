// The splash window shown while the program starts: the application title as its caption and one
// message line.
#pragma once

#include <QDialog>
#include <string>

class QLabel;

class frmSplash : public QDialog {
    Q_OBJECT
public:
    explicit frmSplash(QWidget* parent = nullptr);

    // Puts the text in the message line and repaints the line at once.
    void ShowMsg(const std::string& text);
    QString Message() const;

private:
    QLabel* lblMessage_;
};
