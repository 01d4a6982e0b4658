// The Print History window.
#include "lintor/gui/frmHistory.h"

#include "common/CError.h"
#include "common/MInfCommon.h"
#include "common/MInfDisplay.h"
#include "lintor/core/Settings.h"
#include "lintor/gui/HistoryModel.h"
#include "lintor/gui/ResultListModel.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <unordered_set>

namespace {

// Shows the text in the current display with the given icon and only an OK button.
void Show(const std::string& text, MInfDisplay::Icon icon) {
    MInfDisplay::CurrentDisplay().Show({text, "", icon, MInfDisplay::Buttons::Ok});
}

// The sentences of the rows a command refused, a few of them when there are many.
std::string Sentences(const std::vector<std::string>& lines) {
    // At most five sentences are listed. For example, 7 refused rows give the first 5 joined by
    // line breaks, then "... and 2 more.".
    constexpr size_t kMost = 5;
    std::string text;
    for (size_t i = 0; i < lines.size() && i < kMost; ++i)
        text += (i ? "\r\n" : "") + lines[i];
    if (lines.size() > kMost)
        text += "\r\n... and " + std::to_string(lines.size() - kMost) + " more.";
    return text;
}

} // namespace

// Sets up the filters, the list and the buttons, and connects every filter change to Refresh. The
// constructor never calls Refresh, so the list stays empty until Refresh runs; it only sizes the
// columns and sets the buttons from the empty selection.
frmHistory::frmHistory(PrintJournal& journal, const std::string& spool_dir, HistoryHooks hooks,
                       QWidget* parent)
    : QWidget(parent, Qt::Window), history_(journal, spool_dir, hooks.run),
      hooks_(std::move(hooks)) {
    setObjectName("frmHistory");
    setWindowTitle("Print History");

    cboState_ = new QComboBox(this);
    cboState_->setObjectName("cboState");
    // "All" carries -1, so Refresh sees a negative value and filters on no state. Every other item
    // carries its state's number.
    cboState_->addItem("All", -1);
    for (JournalState state : JournalStates::All())
        cboState_->addItem(JournalStates::Name(state), static_cast<int>(state));
    auto* stateLabel = new QLabel("&State:", this);
    stateLabel->setBuddy(cboState_);
    txtFind_ = new QLineEdit(this);
    txtFind_->setObjectName("txtFind");
    txtFind_->setClearButtonEnabled(true);
    txtFind_->setPlaceholderText("reference, policy, client, printer, reason ...");
    auto* findLabel = new QLabel("&Find:", this);
    findLabel->setBuddy(txtFind_);
    // The list follows the typing once it pauses, not at every key.
    findDelay_ = new QTimer(this);
    findDelay_->setSingleShot(true);
    findDelay_->setInterval(kFilterDelayMs);
    connect(findDelay_, &QTimer::timeout, this, &frmHistory::Refresh);
    // Each key restarts the single-shot timer, so Refresh runs only kFilterDelayMs after the last
    // key. Enter refreshes at once, and Refresh stops the timer so the pending run does not
    // follow.
    connect(txtFind_, &QLineEdit::textChanged, findDelay_, qOverload<>(&QTimer::start));
    connect(txtFind_, &QLineEdit::returnPressed, this, &frmHistory::Refresh);
    // A new state refreshes at once, without the typing delay.
    connect(cboState_, &QComboBox::currentIndexChanged, this, &frmHistory::Refresh);
    auto* filters = new QHBoxLayout;
    filters->addWidget(stateLabel);
    filters->addWidget(cboState_);
    filters->addSpacing(12);
    filters->addWidget(findLabel);
    filters->addWidget(txtFind_, 1);

    lvwHistory_ = new QTreeView(this);
    lvwHistory_->setObjectName("lvwHistory");
    rows_ = new HistoryModel(lvwHistory_);
    lvwHistory_->setModel(rows_);
    // The station that printed a row, when stations share the journal.
    lvwHistory_->setColumnHidden(HistoryModel::Station, journal.Station().empty());
    lvwHistory_->setRootIsDecorated(false);
    lvwHistory_->setItemsExpandable(false);
    lvwHistory_->setUniformRowHeights(true);
    lvwHistory_->setAllColumnsShowFocus(true);
    lvwHistory_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvwHistory_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvwHistory_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Newest first until a column's header is clicked; a third click gives that order back.
    QHeaderView* header = lvwHistory_->header();
    header->setStretchLastSection(true);
    header->setSortIndicatorClearable(true);
    // Column -1 marks no column as sorted, so the rows keep the order the model gives them.
    // Because the indicator is clearable, a third click on a header returns to that order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    lvwHistory_->setSortingEnabled(true);
    // Sized here, before there are any rows, because the widths come only from fonts, fixed
    // character counts and the header titles.
    SizeColumns();
    connect(lvwHistory_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &frmHistory::EnableControls);
    // A model reset replaces every row and drops the selection, so the buttons are set again.
    connect(rows_, &QAbstractItemModel::modelReset, this, &frmHistory::EnableControls);

    lblCount_ = new QLabel(this);
    lblCount_->setObjectName("lblCount");
    cmdPrintAgain_ = new QPushButton("Print &Again", this);
    cmdPrintAgain_->setObjectName("cmdPrintAgain");
    cmdPreview_ = new QPushButton("Pre&view", this);
    cmdPreview_->setObjectName("cmdPreview");
    cmdHandled_ = new QPushButton("Mark as &Handled", this);
    cmdHandled_->setObjectName("cmdHandled");
    cmdRefresh_ = new QPushButton("&Refresh", this);
    cmdRefresh_->setObjectName("cmdRefresh");
    cmdClose_ = new QPushButton("&Close", this);
    cmdClose_->setObjectName("cmdClose");
    connect(cmdPrintAgain_, &QPushButton::clicked, this, &frmHistory::PrintAgain);
    connect(cmdPreview_, &QPushButton::clicked, this, &frmHistory::Preview);
    connect(cmdHandled_, &QPushButton::clicked, this, &frmHistory::MarkHandled);
    connect(cmdRefresh_, &QPushButton::clicked, this, &frmHistory::Refresh);
    connect(cmdClose_, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblCount_, 1);
    for (QPushButton* button : {cmdPrintAgain_, cmdPreview_, cmdHandled_, cmdRefresh_, cmdClose_})
        buttons->addWidget(button);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(lvwHistory_, 1);
    layout->addLayout(buttons);
    resize(960, 480);
    EnableControls();
}

// Each width is max(content, header title) plus pad. For example, with an average character of 7
// px and a header margin of 4 px, pad is 2*4 + 2*7 = 22. A 10-character column whose title is 50
// px wide then gets 70 + 22 = 92 px.
void frmHistory::SizeColumns() {
    // From the headers and typical contents, never from the rows.
    const QFontMetrics cells(lvwHistory_->font());
    const QFontMetrics heads(lvwHistory_->header()->font());
    const int pad = 2 * lvwHistory_->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr,
                                                          lvwHistory_->header()) +
                    cells.averageCharWidth() * 2;
    // One formatted sample date is measured and used for both date columns.
    const int date = cells.horizontalAdvance(QString::fromStdString(
        ResultListModel::DateText(DateTime::FromParts(2005, 9, 28, 23, 59, 59))));
    // Expected characters per column, one entry for each of the kColumns columns. A 0 entry leaves
    // the width to the header title and the pad alone.
    const int chars[HistoryModel::kColumns] = {0, 10, 10, 12, 10, 22, 15, 14, 20, 0, 3, 30, 8, 10};
    for (int column = 0; column < HistoryModel::kColumns; ++column) {
        const int content = column == HistoryModel::QueuedOn || column == HistoryModel::Printed
                                ? date
                                : cells.averageCharWidth() * chars[column];
        const QString title = rows_->headerData(column, Qt::Horizontal).toString();
        lvwHistory_->setColumnWidth(column,
                                    std::max(content, heads.horizontalAdvance(title)) + pad);
    }
}

// Returns one id per selected row, sorted by row so the ids come in the list's order. The
// selection itself holds them in the order they were picked.
std::vector<int64_t> frmHistory::SelectedIds() const {
    QModelIndexList rows = lvwHistory_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int64_t> ids;
    ids.reserve(static_cast<size_t>(rows.size()));
    for (const QModelIndex& index : rows)
        ids.push_back(rows_->Row(index.row()).id);
    return ids;
}

void frmHistory::Refresh() {
    // Stops the pending delayed run, so typing and then pressing Enter refreshes only once.
    findDelay_->stop();
    JournalQuery query;
    if (const int state = cboState_->currentData().toInt(); state >= 0)
        query.state = static_cast<JournalState>(state);
    query.text = txtFind_->text().toStdString();
    // Reads at most kMostRows rows. A count that reaches it means the list may have been cut, and
    // the label then says so.
    query.limit = kMostRows;
    // The selection and the current row stay with their documents.
    const std::vector<int64_t> selected = SelectedIds();
    const QModelIndex current = lvwHistory_->currentIndex();
    const int64_t current_id = current.isValid() ? rows_->Row(current.row()).id : 0;
    std::vector<JournalRow> rows;
    const JournalResult read = history_.Rows(query, rows);
    rows_->SetRows(std::move(rows));
    // Rows that no longer pass the filter drop out of the selection. If none of the wanted ids are
    // still listed, the selection ends up cleared.
    if (!selected.empty() || current_id != 0) {
        const std::unordered_set<int64_t> wanted(selected.begin(), selected.end());
        QItemSelection selection;
        QModelIndex new_current;
        for (int r = 0; r < rows_->rowCount(); ++r) {
            const int64_t id = rows_->Row(r).id;
            if (wanted.count(id) != 0)
                selection.select(rows_->index(r, 0), rows_->index(r, HistoryModel::kColumns - 1));
            if (id == current_id)
                new_current = rows_->index(r, 0);
        }
        QItemSelectionModel* model = lvwHistory_->selectionModel();
        if (new_current.isValid())
            model->setCurrentIndex(new_current, QItemSelectionModel::NoUpdate);
        model->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    const int count = rows_->rowCount();
    // A journal that cannot be read shows no rows and says why, never an empty history.
    lblCount_->setText(!read.Ok()           ? QString::fromStdString(read.why)
                       : count >= kMostRows ? QString("The newest %1 documents").arg(count)
                       : count == 1         ? QString("1 document")
                                            : QString("%1 documents").arg(count));
    EnableControls();
}

void frmHistory::EnableControls() {
    const QModelIndexList selected = lvwHistory_->selectionModel()->selectedRows();
    // Commands are allowed only while none is running and the not_now hook is absent or gives an
    // empty reason. Print Again and Preview also need a selection, while Handled needs at least
    // one selected row whose state is closable.
    const bool may = !busy_ && (!hooks_.not_now || hooks_.not_now().empty());
    const bool handleable =
        std::any_of(selected.begin(), selected.end(), [&](const QModelIndex& index) {
            return JournalStates::Closable(rows_->Row(index.row()).state);
        });
    cmdPrintAgain_->setEnabled(may && !selected.isEmpty());
    cmdPreview_->setEnabled(may && !selected.isEmpty());
    cmdHandled_->setEnabled(may && handleable);
    cmdRefresh_->setEnabled(!busy_);
}

bool frmHistory::MayRun() {
    // A running command is reported before the hook's reason. Either reason is shown, and the
    // buttons are set again to match it.
    const std::string why = busy_            ? "Another command is running."
                            : hooks_.not_now ? hooks_.not_now()
                                             : std::string();
    if (why.empty())
        return true;
    Show(why, MInfDisplay::Icon::Information);
    EnableControls();
    return false;
}

// Linear search of the listed rows; nullptr when the id is not among them.
const JournalRow* frmHistory::RowOf(int64_t id) const {
    for (const JournalRow& row : rows_->Rows())
        if (row.id == id)
            return &row;
    return nullptr;
}

// Marks the window busy and tells the hook before the command runs, so the buttons stay disabled
// while it runs. A std::exception is recorded in the shared error only when that error holds
// nothing yet, then shown. Busy is cleared either way.
void frmHistory::RunCommand(const std::function<void()>& command, bool changes_journal) {
    busy_ = true;
    if (hooks_.set_busy)
        hooks_.set_busy(true);
    EnableControls();
    try {
        command();
    } catch (const std::exception& e) {
        CError& err = SharedError();
        if (!err.IsError())
            RecordError(err, e, "");
        MInfDisplay::ShowError(err);
    }
    busy_ = false;
    if (hooks_.set_busy)
        hooks_.set_busy(false);
    // Commands that leave the journal alone only set the buttons again. The others tell the hook
    // and then refresh the list, which also sets the buttons again.
    if (!changes_journal) {
        EnableControls();
        return;
    }
    if (hooks_.journal_changed)
        hooks_.journal_changed();
    Refresh();
}

// Prints each selected document again, in list order, with routes matched against the current
// settings. Refused rows are collected and shown together at the end. The first print that is not
// recorded, is cancelled, fails or does not succeed stops the loop.
void frmHistory::PrintAgain() {
    const std::vector<int64_t> ids = SelectedIds();
    if (ids.empty() || !MayRun())
        return;
    RunCommand(
        [&] {
            const auto& s = MainMod::Settings();
            std::vector<std::string> refused;
            for (const int64_t id : ids) {
                const Reprint reprint = history_.PrintAgain(id, [&s](const DocumentEntry& entry) {
                    return PrintRoutes::Match(s.Routes, entry);
                });
                if (!reprint.refused.empty()) {
                    refused.push_back(reprint.refused);
                    continue;
                }
                const RecordedPrint& print = reprint.print;
                if (print.result == RecordedPrint::NotRecorded) {
                    // Nothing is printed that could not be recorded.
                    Show("Not printing: " + print.reason, MInfDisplay::Icon::Warning);
                    break;
                }
                // A cancel is the user's; the rows after it are not printed either.
                if (print.result == RecordedPrint::Cancelled)
                    break;
                // A failure that carries no error falls through to the warning below, which names
                // the document.
                if (print.result == RecordedPrint::Failed && print.error.IsError()) {
                    // The operation's own failure, as it came.
                    CError shown = print.error;
                    MInfDisplay::ShowError(shown);
                    break;
                }
                if (!PrintHistory::Succeeded(print)) {
                    const JournalRow* row = RowOf(id);
                    // The reference has its control characters escaped. If the row has left the
                    // list, the sentence names no reference.
                    Show("Document " + MInfCommon::EscapeControls(row ? row->ref : "") +
                             " was not printed: " + print.reason,
                         MInfDisplay::Icon::Warning);
                    break;
                }
            }
            // Shown even when the loop stopped early, listing only the rows refused before the
            // stop.
            if (!refused.empty())
                Show(Sentences(refused), MInfDisplay::Icon::Information);
        },
        true);
}

// Opens one document only: the current row when it is among the selected ones, otherwise the first
// selected row in list order.
void frmHistory::Preview() {
    const std::vector<int64_t> ids = SelectedIds();
    if (ids.empty() || !MayRun())
        return;
    // The list's current row when several are selected.
    int64_t id = ids.front();
    const QModelIndex current = lvwHistory_->currentIndex();
    if (current.isValid() &&
        std::find(ids.begin(), ids.end(), rows_->Row(current.row()).id) != ids.end())
        id = rows_->Row(current.row()).id;
    // An empty name means history_ has no stored copy of this document.
    std::string file = history_.Preview(id);
    if (file.empty()) {
        // No stored copy: the TE serves the document again.
        const JournalRow* row = RowOf(id);
        if (row == nullptr)
            return;
        const std::string ref = row->ref;
        // Runs as a command, so the buttons are disabled during the download, but passes false
        // because the journal is neither refreshed nor reported as changed.
        RunCommand(
            [&] {
                OperationOutcome got = hooks_.run({Operation::Download, ref});
                file = got.file;
                if (got.Failed()) {
                    MInfDisplay::ShowError(got.error);
                    file.clear();
                }
            },
            false);
        // A cancelled download hands back a placeholder name that names no document.
        std::error_code ec;
        // The error_code overload does not throw, and an error counts as no file.
        if (file.empty() || !std::filesystem::is_regular_file(file, ec))
            return;
    }
    // Without a view hook, nothing is opened.
    if (hooks_.view)
        hooks_.view(file);
}

// Tries every selected document and collects the reason for each refusal. The journal is refreshed
// afterwards even if every row was refused.
void frmHistory::MarkHandled() {
    const std::vector<int64_t> ids = SelectedIds();
    if (ids.empty() || !MayRun())
        return;
    RunCommand(
        [&] {
            std::vector<std::string> refused;
            for (const int64_t id : ids) {
                std::string why;
                if (!history_.MarkHandled(id, why))
                    refused.push_back(why);
            }
            if (!refused.empty())
                Show(Sentences(refused), MInfDisplay::Icon::Information);
        },
        true);
}
