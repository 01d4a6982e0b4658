// The "Options" dialog: the editable settings on the tabs "Network" and "Processing"; Done checks
// the connection fields and saves the changed ones, Cancel discards everything.
#pragma once

#include "lintor/core/SettingsCheck.h"

#include <QDialog>
#include <array>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;

class frmConfig : public QDialog {
    Q_OBJECT
public:
    // Fills the fields from MainMod::Settings() and the system's printers.
    explicit frmConfig(QWidget* parent = nullptr);

    // The text boxes Text1(1) to Text1(15) (index 0 is the printer's list).
    static constexpr int kTextBoxes = 16;
    // The text box Text1(index) (1 to 15); nullptr for other indexes.
    QLineEdit* Text1(int index) const;
    QCheckBox* Check1(int index) const; // 0 Auto Start, 1 Debug Mode
    QComboBox* cboPrinter() const { return cboPrinter_; }
    QTabWidget* SSTab1() const { return SSTab1_; }
    QScrollArea* TabArea() const { return tabArea_; }
    QPushButton* cmdDone() const { return cmdDone_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }
    QPushButton* cmdHelp() const { return cmdHelp_; }

    // The settings file's problems at start-up: shown in one box, then the dialog is opened on
    // the field of the first error it holds (the printer's list for the printer). Every field
    // with an error counts as changed: Done writes what it shows.
    void ShowProblems(const std::vector<SettingsCheck::Problem>& problems);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Done();
    void Help();
    bool LeaveField(QLineEdit* box); // false when the focus was put back
    // Keeps the dialog's size within the free area of its screen, centred there: its tabs
    // scroll when they need more.
    void FitScreen();

    QTabWidget* SSTab1_;
    // Holds the tabs; scrolls them on a screen too small for them.
    QScrollArea* tabArea_;
    bool fitted_ = false;
    std::array<QLineEdit*, kTextBoxes> text1_{};
    std::array<QCheckBox*, 2> check1_{};
    QComboBox* cboPrinter_;
    QPushButton* cmdHelp_;
    QPushButton* cmdCancel_;
    QPushButton* cmdDone_;
    bool loading_ = true;
    bool checking_ = false;
    std::array<bool, kTextBoxes> textChanged_{};
    std::array<bool, 2> checkChanged_{};
    bool printerChanged_ = false;
};
