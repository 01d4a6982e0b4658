// The Print History window (Tools > Print History): every document the print journal holds,
// filtered by state and by a text typed (applied as it is typed), newest first or sorted by a
// column, with Print Again, Preview and Mark as Handled for the selected rows. It shows and
// forwards: the commands are PrintHistory's, the operations run in the main window's progress
// dialog, and the main window says when no command may run (its own command, a poll).
#pragma once

#include "lintor/core/journal/PrintHistory.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HistoryModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeView;

// What the window asks of the main window.
struct HistoryHooks {
    // Runs one operation in the progress dialog; a failure is left in the shared error object.
    JournaledPrint::Runner run;
    // Why no command may run now (another command runs, the auto-print loop is polling), or
    // empty text.
    std::function<std::string()> not_now;
    // Set while a command of this window runs.
    std::function<void(bool busy)> set_busy;
    // Called after a command may have changed the journal.
    std::function<void()> journal_changed;
    // Shows a document's file in the preview program.
    std::function<void(const std::string& file)> view;
};

class frmHistory : public QWidget {
    Q_OBJECT
public:
    frmHistory(PrintJournal& journal, const std::string& spool_dir, HistoryHooks hooks,
               QWidget* parent = nullptr);

    // The pause after the last key typed in the text filter before the list follows it.
    static constexpr int kFilterDelayMs = 300;
    // The most rows listed: the newest ones.
    static constexpr int kMostRows = 50000;

    // Commands.
    void Refresh();
    void PrintAgain();
    void Preview();
    void MarkHandled();
    // Enables the commands for the selection and for what the main window is doing.
    void EnableControls();

    // The journal ids of the selected rows, in the list's order.
    std::vector<int64_t> SelectedIds() const;

    // Controls, by their names.
    QComboBox* cboState() const { return cboState_; }
    QLineEdit* txtFind() const { return txtFind_; }
    QTreeView* lvwHistory() const { return lvwHistory_; }
    HistoryModel* Rows() const { return rows_; }
    QLabel* lblCount() const { return lblCount_; }
    QPushButton* cmdPrintAgain() const { return cmdPrintAgain_; }
    QPushButton* cmdPreview() const { return cmdPreview_; }
    QPushButton* cmdHandled() const { return cmdHandled_; }
    QPushButton* cmdRefresh() const { return cmdRefresh_; }
    QPushButton* cmdClose() const { return cmdClose_; }

private:
    // False, after saying why in a box, when no command may run now.
    bool MayRun();
    // Runs a command with the main window busy meanwhile; after one that may have changed the
    // journal, the main window is told and the list refreshed.
    void RunCommand(const std::function<void()>& command, bool changes_journal);
    // The listed row with a journal id, or null.
    const JournalRow* RowOf(int64_t id) const;
    void SizeColumns();

    PrintHistory history_;
    HistoryHooks hooks_;
    bool busy_ = false;

    QComboBox* cboState_;
    QLineEdit* txtFind_;
    QTimer* findDelay_;
    QTreeView* lvwHistory_;
    HistoryModel* rows_;
    QLabel* lblCount_;
    QPushButton* cmdPrintAgain_;
    QPushButton* cmdPreview_;
    QPushButton* cmdHandled_;
    QPushButton* cmdRefresh_;
    QPushButton* cmdClose_;
};
