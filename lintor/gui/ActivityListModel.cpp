// The activity list model.
#include "lintor/gui/ActivityListModel.h"

ActivityListModel::ActivityListModel(ActivityList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list) {
    // Registering as the list's observer routes every change of the list through the begin and end
    // calls below.
    list_.SetObserver(this);
}

ActivityListModel::~ActivityListModel() {
    // Unregistering keeps the list from calling this model after it is destroyed.
    list_.SetObserver(nullptr);
}

int ActivityListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(list_.Size());
}

QVariant ActivityListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return QString::fromStdString(list_.Lines()[static_cast<size_t>(index.row())]);
}

void ActivityListModel::AboutToRemove(size_t first, size_t count) {
    // The last row is inclusive. For example, first 0 with count 3 removes rows 0 to 2, so `count`
    // must be at least 1.
    beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(first + count - 1));
}
void ActivityListModel::Removed() {
    endRemoveRows();
}
void ActivityListModel::AboutToAppend(size_t row) {
    beginInsertRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
}
void ActivityListModel::Appended() {
    endInsertRows();
}
void ActivityListModel::AboutToClear() {
    beginResetModel();
}
void ActivityListModel::Cleared() {
    endResetModel();
}
void ActivityListModel::Selected(size_t row) {
    // `on_selected` may be left empty, in which case the selection is ignored.
    if (on_selected)
        on_selected(static_cast<int>(row));
}
