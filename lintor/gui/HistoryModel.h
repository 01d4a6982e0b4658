// The rows of the Print History window: one per print journal row, newest first unless sorted by
// a column, with the result list's columns that the journal keeps (the TE's status and download
// time it does not) and the row's state, printer, time printed, attempts, reason, origin and
// station (of a shared journal). The cells are formatted when shown, so filling the list with
// 10,000 rows costs almost nothing.
#pragma once

#include "lintor/core/journal/PrintJournal.h"

#include <QAbstractTableModel>
#include <cstdint>
#include <string>
#include <vector>

class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The role under which every cell holds its row's journal id.
    static constexpr int IdRole = Qt::UserRole;
    enum Column {
        QueuedOn,
        QueuedBy,
        Product,
        PolicyNo,
        ClientId,
        Description,
        State,
        Printer,
        Options,
        Printed,
        Attempts,
        Reason,
        Origin,
        Station,
        kColumns
    };

    using QAbstractTableModel::QAbstractTableModel;

    // Shows the rows (in the journal's order, newest first), sorted as the list last was.
    void SetRows(std::vector<JournalRow> rows);
    const std::vector<JournalRow>& Rows() const { return rows_; }
    const JournalRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // By a column's values; a column below 0 restores the journal's order, newest first.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The text of a cell; the times as the result list shows them ("DD MMM YYYY HH:NN:SS").
    static std::string CellText(const JournalRow& row, int column);

private:
    void SortRows();

    std::vector<JournalRow> rows_;
    int sort_column_ = -1;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};
