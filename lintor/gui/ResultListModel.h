// The rows of the main window's result list: one per document of the last search, in response
// order, with the eight columns of the list; each row keeps its row number in the document list
// as its tag. The rows are formatted when shown, so filling the list costs almost nothing.
#pragma once

#include "lintor/core/DocumentList.h"

#include <QAbstractTableModel>

class ResultListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The role under which column 0 holds the row's tag.
    static constexpr int TagRole = Qt::UserRole;
    static constexpr int kColumns = 8;

    using QAbstractTableModel::QAbstractTableModel;

    // Shows every row of the list (none when it is absent).
    void SetDocuments(const DocumentList& documents);
    void Clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A column's header ("Queued On", ...); empty text for a column the list does not have.
    static const char* Header(int column);
    // The text of a cell; the date columns as "DD MMM YYYY HH:NN:SS", empty for no date.
    static std::string CellText(const DocumentEntry& entry, int column);
    static std::string DateText(const DateTime& value);

private:
    DocumentList documents_;
};
