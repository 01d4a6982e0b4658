// The "Options" dialog: the editable settings on the tabs "Network", "Processing" and "Routes";
// Done checks the connection fields, the working hours, the alerts and the routes and saves the
// changed ones, Cancel discards everything.
#pragma once

#include "lintor/core/ConfigRules.h"
#include "lintor/core/RoutesTable.h"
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
class QTableWidget;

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
    // Working hours (Processing), the alerts' address and header (Network).
    QLineEdit* txtPollHours() const { return more_[0]; }
    QLineEdit* txtAlertUrl() const { return more_[1]; }
    QLineEdit* txtAlertHeader() const { return more_[2]; }
    // The Routes tab: the table, the selected route's text and the buttons.
    QTableWidget* tblRoutes() const { return tblRoutes_; }
    QLineEdit* txtRoute() const { return txtRoute_; }
    QPushButton* cmdRouteAdd() const { return cmdRouteAdd_; }
    QPushButton* cmdRouteRemove() const { return cmdRouteRemove_; }
    QPushButton* cmdRouteUp() const { return cmdRouteUp_; }
    QPushButton* cmdRouteDown() const { return cmdRouteDown_; }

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
    // The text box of a field, on whichever tab; nullptr for the printer and the check boxes.
    QLineEdit* BoxOf(ConfigRules::Field field) const;
    // Shows the field's tab and puts the focus on it.
    void FocusField(QWidget* field);
    // The Routes tab: the table shown again from the rows, a row selected.
    void FillRoutes(int selected);
    void RouteSelected();
    void RouteEdited(const QString& text);
    void AddRoute();
    void RemoveRoute();
    void MoveRoute(bool up);
    // The routes' problems in a box, the focus on the row's text. False when there were none.
    bool ShowRouteProblems(const RoutesTable::Verdict& verdict);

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
    // PollHours, AlertUrl, AlertHeader, and their changed marks.
    static constexpr ConfigRules::Field kMoreFields[3] = {
        ConfigRules::PollHours, ConfigRules::AlertUrl, ConfigRules::AlertHeader};
    std::array<QLineEdit*, 3> more_{};
    std::array<bool, 3> moreChanged_{};
    RoutesTable routes_;
    QTableWidget* tblRoutes_;
    QLineEdit* txtRoute_;
    QPushButton* cmdRouteAdd_;
    QPushButton* cmdRouteRemove_;
    QPushButton* cmdRouteUp_;
    QPushButton* cmdRouteDown_;
};
