// The main window's result list rows.
#include "lintor/gui/ResultListModel.h"

#include "lintor/core/CDocument.h"

namespace {
// The header texts in column order, and the same order as the switch in CellText: a column added
// or moved here must be changed there too, or its header and its cells will disagree.
const char* const kHeaders[ResultListModel::kColumns] = {"Queued On", "Queued By",    "Product",
                                                         "Policy No", "Client Id",    "Description",
                                                         "Status",    "Downloaded On"};
}

// Wrapping the assignment in beginResetModel and endResetModel makes attached views drop their
// rows, selection and current index, then ask again for rowCount and data.
void ResultListModel::SetDocuments(const DocumentList& documents) {
    beginResetModel();
    documents_ = documents;
    endResetModel();
}

void ResultListModel::Clear() {
    SetDocuments(DocumentList());
}

// Rows exist only under the invisible root; a valid parent is a request for child rows, which this
// flat table never has.
int ResultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(documents_.RowCount());
}

int ResultListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

// A null date gives an empty cell instead of a formatted null value.
std::string ResultListModel::DateText(const DateTime& value) {
    return value.IsNull() ? std::string() : value.Format("DD MMM YYYY HH:NN:SS");
}

// Columns 0 and 7 are dates. Column 6 turns the stored status code into its description through
// CDocument. Any column outside 0 to 7 gives empty text.
std::string ResultListModel::CellText(const DocumentEntry& e, int column) {
    switch (column) {
    case 0:
        return DateText(e.queued_on);
    case 1:
        return e.Text(DocumentEntry::UserId);
    case 2:
        return e.Text(DocumentEntry::ProductId);
    case 3:
        return e.Text(DocumentEntry::SupplierRef);
    case 4:
        return e.Text(DocumentEntry::ClientId);
    case 5:
        return e.Text(DocumentEntry::DocumentType);
    case 6:
        return CDocument::GetVarnelStatusDesc(e.Text(DocumentEntry::Status));
    case 7:
        return DateText(e.downloaded_on);
    default:
        return {};
    }
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
    // Rows at or beyond the current count are refused before Row is called, so an index left over
    // from before a reset gives an empty QVariant.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(
            CellText(documents_.Row(static_cast<size_t>(index.row())), index.column()));
    // Only column 0 carries the tag, and the tag is just the row number; row 3 gives 3.
    if (role == TagRole && index.column() == 0)
        return index.row();
    return {};
}

const char* ResultListModel::Header(int column) {
    // An out-of-range column gives empty text and never reads outside kHeaders.
    return column >= 0 && column < kColumns ? kHeaders[column] : "";
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns)
        return QString(Header(section));
    // Vertical headers, other roles and out-of-range sections fall back to the base class.
    return QAbstractTableModel::headerData(section, orientation, role);
}
