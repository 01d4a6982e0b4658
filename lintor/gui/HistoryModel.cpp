// The Print History window's rows.
#include "lintor/gui/HistoryModel.h"

#include "common/DateTime.h"
#include "lintor/gui/ResultListModel.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Headers of the columns from State onward, indexed by section - State. They must follow the
// Column enum from State to Station, 8 entries.
const char* const kOwnHeaders[] = {"State",    "Printer", "Options", "Printed",
                                   "Attempts", "Reason",  "Origin",  "Station"};

// A time as the journal keeps it ("YYYY-MM-DD HH:NN:SS") in the result list's form; a text that
// is no time is shown as it is.
std::string TimeText(const std::string& stored) {
    // An empty time stays empty rather than being parsed.
    if (stored.empty())
        return {};
    const std::optional<DateTime> value = DateTime::Parse(stored);
    return value ? ResultListModel::DateText(*value) : stored;
}

// The field a text column shows.
const std::string& Field(const JournalRow& row, int column) {
    // Returns a reference to the row's own member, so nothing is copied. The default branch covers
    // Station and every other column not listed, including State and Attempts, which both callers
    // handle before reaching here.
    switch (column) {
    case HistoryModel::QueuedOn:
        return row.queued_on;
    case HistoryModel::QueuedBy:
        return row.user_id;
    case HistoryModel::Product:
        return row.product_id;
    case HistoryModel::PolicyNo:
        return row.supplier_ref;
    case HistoryModel::ClientId:
        return row.client_id;
    case HistoryModel::Description:
        return row.document_type;
    case HistoryModel::Printer:
        return row.printer;
    case HistoryModel::Options:
        return row.options;
    case HistoryModel::Printed:
        return row.printed_at;
    case HistoryModel::Reason:
        return row.reason;
    case HistoryModel::Origin:
        return row.origin;
    default:
        return row.station;
    }
}

// Orders two rows by a column (the times compare as their stored text, which sorts by time);
// below 0, or equal in the column: the newer row first.
bool Before(const JournalRow& a, const JournalRow& b, int column, bool ascending) {
    int order = 0;
    // A negative column leaves order 0, so every pair falls to the id test: ids 5 and 9 put 9
    // first, the journal's order.
    if (column == HistoryModel::State)
        order = static_cast<int>(a.state) - static_cast<int>(b.state);
    else if (column == HistoryModel::Attempts)
        order = a.attempts - b.attempts;
    else if (column >= 0)
        order = Field(a, column).compare(Field(b, column));
    // For example, attempts 2 against 5 gives -3, so ascending puts a first and descending puts b
    // first.
    if (order != 0)
        return ascending ? order < 0 : order > 0;
    // Ties go newest first in either direction, and the comparison stays a strict weak ordering as
    // long as ids are unique.
    return a.id > b.id;
}

} // namespace

// The whole vector changes, so the model is reset. The last sort is applied again so new rows keep
// the user's order.
void HistoryModel::SetRows(std::vector<JournalRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    if (sort_column_ >= 0)
        SortRows();
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

std::string HistoryModel::CellText(const JournalRow& row, int column) {
    switch (column) {
    case QueuedOn:
        return TimeText(row.queued_on);
    case Printed:
        return TimeText(row.printed_at);
    case State:
        return JournalStates::Name(row.state);
    case Attempts:
        return std::to_string(row.attempts);
    // For example, 3 copies with options "duplex" gives "3 copies; duplex", 3 copies with no
    // options gives "3 copies", and 1 copy gives the options alone.
    case Options:
        // The copies its route gave, when more than one, and the print options.
        if (row.copies > 1)
            return std::to_string(row.copies) + " copies" +
                   (row.options.empty() ? std::string() : "; " + row.options);
        return row.options;
    default:
        // A column outside the table gives empty text.
        return column >= 0 && column < kColumns ? Field(row, column) : std::string();
    }
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    // Only the row is checked here; an out-of-range column gets empty text from CellText.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const JournalRow& row = Row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(CellText(row, index.column()));
    case Qt::ToolTipRole:
        // The reason may be longer than its column.
        if (index.column() == Reason && !row.reason.empty())
            return QString::fromStdString(row.reason);
        // The Options tooltip is the composed cell, copies included, not the raw options.
        if (index.column() == Options && !row.options.empty())
            return QString::fromStdString(CellText(row, Options));
        return {};
    case IdRole:
        // Held as qlonglong so the QVariant keeps the full 64-bit id.
        return QVariant::fromValue<qlonglong>(row.id);
    default:
        return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The six columns before State share the result list's headers.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns)
        return QString(section < State ? ResultListModel::Header(section)
                                       : kOwnHeaders[section - State]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void HistoryModel::SortRows() {
    const int column = sort_column_;
    const bool ascending = sort_order_ == Qt::AscendingOrder;
    std::sort(rows_.begin(), rows_.end(), [&](const JournalRow& a, const JournalRow& b) {
        return Before(a, b, column, ascending);
    });
}

void HistoryModel::sort(int column, Qt::SortOrder order) {
    // A column past the last becomes -1, the journal's order; a negative one is kept as it is.
    sort_column_ = column < kColumns ? column : -1;
    sort_order_ = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selection and the current row follow their rows.
    const QModelIndexList before = persistentIndexList();
    // Persistent indexes hold row numbers, which sorting changes. Each one's journal id is taken
    // first so its row can be found again afterwards.
    std::vector<int64_t> ids;
    ids.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before)
        ids.push_back(Row(index.row()).id);
    SortRows();
    std::unordered_map<int64_t, int> rows;
    // Every id was read from rows_ before the sort, which only reorders, so at() below finds each.
    // The map is built only when there is something to find.
    if (!ids.empty())
        for (size_t r = 0; r < rows_.size(); ++r)
            rows.emplace(rows_[r].id, static_cast<int>(r));
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.push_back(index(rows.at(ids[static_cast<size_t>(i)]), before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
