// The activity list of the Auto Print tab as a Qt list model over the program's ActivityList.
#pragma once

#include "lintor/core/ActivityList.h"

#include <QAbstractListModel>
#include <functional>

class ActivityListModel : public QAbstractListModel, private ActivityList::Observer {
    Q_OBJECT
public:
    explicit ActivityListModel(ActivityList& list, QObject* parent = nullptr);
    ~ActivityListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Told when the newest line becomes the selected one.
    std::function<void(int row)> on_selected;

private:
    void AboutToRemove(size_t first, size_t count) override;
    void Removed() override;
    void AboutToAppend(size_t row) override;
    void Appended() override;
    void AboutToClear() override;
    void Cleared() override;
    void Selected(size_t row) override;

    ActivityList& list_;
};
