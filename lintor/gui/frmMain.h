// The printer program's main window: the Find Print Job tab (search criteria, the result list and
// its Search, Clear, Print, Print All, Preview and More Info commands) and the Auto Print tab (the
// loop's criteria, Start and Stop, the activity log), the menus, and the closing rules.
#pragma once

#include "lintor/core/AutoPrint.h"
#include "lintor/core/DocumentList.h"
#include "lintor/core/PrintStation.h"

#include <QMainWindow>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ActivityListModel;
class DeskPresence;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTabWidget;
class QTreeView;
class ResultListModel;
class frmHistory;

class frmMain : public QMainWindow, public OperationRunner {
    Q_OBJECT
public:
    // ticks and clock default to a one-second QTimer and the system clock.
    explicit frmMain(std::unique_ptr<TickSource> ticks = nullptr,
                     AutoPrintLoop::Clock clock = nullptr, QWidget* parent = nullptr);
    ~frmMain() override;

    // The minimum and starting sizes in pixels (twips at 15 per pixel). The window's minimum is
    // larger where its layout needs more at the current font.
    static constexpr int kMinWidth = 9540 / 15;
    static constexpr int kMinHeight = 6015 / 15;
    static constexpr int kStartWidth = 9795 / 15;
    static constexpr int kStartHeight = 5550 / 15;

    // Commands.
    // True when the search completed (not cancelled, no failure).
    bool Search();
    void Clear();
    void Print();
    void PrintAll();
    void Preview();
    void MoreInfo();
    void Start();
    void Stop();
    void EnableControls();
    void CheckSchedule() { station_->Loop().CheckSchedule(); }
    // Opens the Print History window (Tools > Print History), or brings it to the front.
    void ShowHistory();

    bool Busy() const { return busy_; }
    bool Polling() const { return station_->Loop().Polling(); }
    AutoPrintLoop& Loop() { return station_->Loop(); }
    PrintStation& Station() { return *station_; }
    TickSource& Ticks() { return *ticks_; }

    // Closes the window when the rules allow; otherwise tries again once the running operation
    // has ended (a stop request from outside: a signal, a desktop logout).
    void RequestClose();

    // Controls, by their names.
    QTabWidget* SSTab1() const { return SSTab1_; }
    QLineEdit* Text1(int index) const;
    QComboBox* Combo1() const { return Combo1_; }
    QPushButton* cmdSearch() const { return cmdSearch_; }
    QPushButton* cmdClear() const { return cmdClear_; }
    QPushButton* cmdMoreInfo() const { return cmdMoreInfo_; }
    QPushButton* cmdPrintAll() const { return cmdPrintAll_; }
    QPushButton* cmdPreview() const { return cmdPreview_; }
    QPushButton* cmdPrint() const { return cmdPrint_; }
    QPushButton* cmdStart() const { return cmdStart_; }
    QPushButton* cmdStop() const { return cmdStop_; }
    QPushButton* cmdPollNow() const { return cmdPollNow_; }
    QLabel* lblNextPoll() const { return lblNextPoll_; }
    QTreeView* lvwPrintQ() const { return lvwPrintQ_; }
    ResultListModel* Results() const { return results_; }
    QListView* lstLog() const { return lstLog_; }
    QLabel* lblFileName(int index) const { return lblFileName_[index == 0 ? 0 : 1]; }
    QLabel* lblJournal() const { return lblJournal_; }
    // The Print History window once it has been opened, else null.
    frmHistory* History() const { return history_; }
    // The tray icon and the desktop notifications.
    DeskPresence* Desk() const { return desk_; }

    // Starts the preview program; tests replace it to see what would be started.
    std::function<void(const std::string& program, const std::string& file)> start_viewer;

    // Called once the unload has run (the program ends its event loop there).
    std::function<void()> on_unloaded;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the window gives the print engine and how it shows what the engine tells.
    StationFront MakeFront();
    void BuildFindTab(QWidget* tab);
    void BuildAutoTab(QWidget* tab);
    void BuildMenus();
    // The result list's column widths, wide enough for each column's header and usual content,
    // and its smallest size, which shows the widest of them whole.
    void SizeColumns();
    void FirstActivation();
    void ShowJournalCounts(const JournalCounts& counts);
    // Today's counts from the journal, shown.
    void RefreshJournalCounts();
    // Why the Print History window's commands may not run now, or empty text.
    std::string HistoryNotNow() const;
    void TabChanged(int index);
    // Prints the rows on the record; origin: "print" or "print all".
    void PrintRows(const std::vector<int>& rows, const std::string& origin);
    // Runs one operation in the progress dialog. An unattended one (a poll's) shows the dialog
    // without the focus and without blocking the window.
    OperationOutcome RunOperation(const OperationRequest& request, bool unattended) override;
    // Keeps the list and fills the result list with it (the caller has emptied it).
    void ShowDocuments(const DocumentList& documents);
    // The criteria as the Find Print Job tab's boxes hold them.
    SearchCriteria CriteriaOfBoxes() const;
    // Shows the shared error (taking e's when it holds none) in the error box.
    void ShowFailure(const std::exception* e);
    // The same, or when nobody may be there to answer a box (an auto-print poll, an exit asked
    // for by a stop signal), logs it as "Error: " + its description and clears it.
    void ReportFailure(const std::exception* e, bool unattended);
    std::string DocumentRefOfRow(int row) const;
    std::vector<int> SelectedRows() const;
    bool DateTest(QLineEdit* box);
    void Unload();
    void ViewLogs();
    void Options();
    void HelpContents();
    void About();
    // The tray icon and notifications: made with the window, its menu wired to the window's
    // commands; ShowDesk tells it the loop's state.
    void BuildDesk();
    void ShowDesk();

    std::unique_ptr<TickSource> ticks_;
    // The print engine: the journal, the job follower and the auto-print loop.
    std::unique_ptr<PrintStation> station_;

    QTabWidget* SSTab1_;
    std::map<int, QLineEdit*> text1_;
    QComboBox* Combo1_;
    QPushButton* cmdSearch_;
    QPushButton* cmdClear_;
    QPushButton* cmdMoreInfo_;
    QPushButton* cmdPrintAll_;
    QPushButton* cmdPreview_;
    QPushButton* cmdPrint_;
    QPushButton* cmdStart_;
    QPushButton* cmdStop_;
    QPushButton* cmdPollNow_;
    QLabel* lblNextPoll_;
    QTreeView* lvwPrintQ_;
    ResultListModel* results_;
    QListView* lstLog_;
    ActivityListModel* activity_;
    QLabel* lblFileName_[2];
    QLabel* lblJournal_;
    frmHistory* history_ = nullptr;
    DeskPresence* desk_ = nullptr;

    bool busy_ = false;
    bool first_activation_ = true;
    bool unloaded_ = false;
    bool close_pending_ = false;
    bool date_testing_ = false;
    // The window's copy of the document list of the last search.
    DocumentList documents_;
};
