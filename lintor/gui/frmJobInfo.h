// The "Print Job" dialog: one row of the document list in full, with Previous and Next stepping
// through the rows of the main window's result list.
#pragma once

#include "lintor/core/CDocument.h"

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

class QAbstractItemView;
class QLabel;
class QPushButton;

class frmJobInfo : public QDialog {
    Q_OBJECT
public:
    // The role under which the first column of each row of the result list holds the row's tag:
    // its row number in the document list.
    static constexpr int TagRole = Qt::UserRole;

    // list: the main window's result list (lvwPrintQ), which must have a selected row;
    // document: the CDocument whose DocumentArray the dialog reads.
    frmJobInfo(QAbstractItemView* list, const CDocument& document, QWidget* parent = nullptr);

    // Shows the list's selected row (by its tag), read from a fresh copy of the document list.
    void ShowJob();
    void Previous();
    void Next();

    // The value label lblData(index); nullptr for an index the dialog has no label for.
    QLabel* lblData(int index) const;

private:
    int SelectedPosition() const; // from 1; 0 when no row is selected
    void SelectPosition(int position);

    QAbstractItemView* list_;
    const CDocument& document_;
    std::vector<QLabel*> lblData_;
    QPushButton* cmdHelp_;
    QPushButton* cmdPrevious_;
    QPushButton* cmdNext_;
    QPushButton* cmdDone_;
};
