// The "Print Job" dialog.
#include "lintor/gui/frmJobInfo.h"

#include "common/CError.h"
#include "common/MInfDisplay.h"
#include "lintor/core/JobInfo.h"
#include "lintor/gui/QtDisplay.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Builds the grid of captions and values and the buttons, fixes the size and centres the dialog,
// then shows the selected row at once through ShowJob; the list must already have a row selected
// or the values stay blank.
frmJobInfo::frmJobInfo(QAbstractItemView* list, const CDocument& document, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      list_(list), document_(document), lblData_(JobInfo::kLabelCount, nullptr) {
    setWindowTitle(QStringLiteral("Print Job"));
    setObjectName(QStringLiteral("frmJobInfo"));
    if (parent != nullptr)
        setWindowIcon(parent->windowIcon());

    auto* frame = new QGroupBox(QStringLiteral("Information"), this);
    frame->setObjectName(QStringLiteral("Frame1"));
    QFont bold = frame->font();
    bold.setBold(true);
    frame->setFont(bold);
    auto* grid = new QGridLayout(frame);
    grid->setHorizontalSpacing(12);
    // Puts a caption in column and its value in column + 1 over span columns, and keeps the value
    // label under index: the index of its text in JobInfo::LabelTexts, not its grid row.
    auto addItem = [&](int index, const char* caption, int row, int column, int span = 3) {
        auto* label = new QLabel(QString::fromLatin1(caption), frame);
        label->setObjectName(QStringLiteral("Label1_%1").arg(index));
        label->setFont(bold);
        auto* value = new QLabel(frame);
        value->setObjectName(QStringLiteral("lblData_%1").arg(index));
        QFont normal = value->font();
        normal.setBold(false);
        value->setFont(normal);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Wide enough for the date form, the widest value of the first line.
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance("30 May 2005 00:00:00 "));
        grid->addWidget(label, row, column);
        grid->addWidget(value, row, column + 1, 1, span);
        lblData_[index] = value;
    };
    // Top to bottom; "By:" stands to the right of "Queued On:".
    addItem(0, "Queued On:", 0, 0, 1);
    addItem(1, "By:", 0, 2, 1);
    addItem(2, "Status:", 1, 0);
    addItem(3, "Sup Ref:", 2, 0);
    // Index 5 sits above index 4, and indexes 7 and 8 get no label, so their slots in lblData_
    // stay null and ShowJob skips their texts.
    addItem(5, "Our Ref:", 3, 0);
    addItem(4, "Policy No:", 4, 0);
    addItem(6, "Product:", 5, 0);
    addItem(9, "Client Id:", 6, 0);
    addItem(10, "Description:", 7, 0);
    addItem(11, "Payable:", 8, 0);
    addItem(12, "Print File:", 9, 0);
    addItem(13, "Mime Type:", 10, 0);
    // The value columns 1 and 3 take the spare width, and the empty row 11 below the last item
    // takes the spare height.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(11, 1);

    cmdHelp_ = new QPushButton(QStringLiteral("&Help"), this);
    cmdHelp_->setObjectName(QStringLiteral("cmdHelp"));
    cmdPrevious_ = new QPushButton(QStringLiteral("< &Previous"), this);
    cmdPrevious_->setObjectName(QStringLiteral("cmdPrevious"));
    cmdNext_ = new QPushButton(QStringLiteral("&Next >"), this);
    cmdNext_->setObjectName(QStringLiteral("cmdNext"));
    cmdDone_ = new QPushButton(QStringLiteral("&Done"), this);
    cmdDone_->setObjectName(QStringLiteral("cmdDone"));
    // Only Done is a default button, so Enter presses Done and not Help, Previous or Next.
    for (QPushButton* button : {cmdHelp_, cmdPrevious_, cmdNext_})
        button->setAutoDefault(false);
    cmdDone_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdHelp_);
    buttons->addStretch();
    buttons->addWidget(cmdPrevious_);
    buttons->addWidget(cmdNext_);
    buttons->addWidget(cmdDone_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame, 1);
    layout->addLayout(buttons);

    connect(cmdPrevious_, &QPushButton::clicked, this, &frmJobInfo::Previous);
    connect(cmdNext_, &QPushButton::clicked, this, &frmJobInfo::Next);
    connect(cmdDone_, &QPushButton::clicked, this, &QDialog::accept);

    // 6465 x 5085 twips.
    resize(std::max(sizeHint().width(), 431), std::max(sizeHint().height(), 339));
    setFixedSize(size());
    QtDisplay::CentreForm(this);
    ShowJob();
}

QLabel* frmJobInfo::lblData(int index) const {
    // Null for an index outside the vector as well as for an index no label was made for.
    return index >= 0 && index < static_cast<int>(lblData_.size()) ? lblData_[index] : nullptr;
}

// The first selected row counts when several are selected; e.g. the list's third row gives 3.
int frmJobInfo::SelectedPosition() const {
    if (list_ == nullptr || list_->selectionModel() == nullptr)
        return 0;
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return 0;
    return rows.first().row() + 1;
}

void frmJobInfo::ShowJob() {
    const int position = SelectedPosition();
    if (position == 0)
        return;
    // The tag in the row's first column names the document row; a row with no tag is read as the
    // same row of the document list, so position 3 reads row 2.
    const QModelIndex first = list_->model()->index(position - 1, 0);
    const QVariant tag = first.data(TagRole);
    const int row = tag.isValid() ? tag.toInt() : position - 1;
    try {
        // A copy of the document list, as it stands now.
        const DocumentList documents = document_.DocumentArray();
        const auto texts = JobInfo::LabelTexts(documents.Row(static_cast<size_t>(row)));
        for (int i = 0; i < JobInfo::kLabelCount; ++i)
            if (lblData_[i] != nullptr)
                lblData_[i]->setText(QString::fromStdString(texts[i]));
    } catch (const std::exception& e) {
        // The list no longer holds the row (a later search emptied it).
        RecordError(SharedError(), e, "frmJobInfo:ShowJob");
        MInfDisplay::ShowError(SharedError());
    }
}

// Selects the whole row at a 1-based position in the main window's list, scrolls to it and shows
// it; ShowJob comes after the selection change because it reads the position back from the
// selection.
void frmJobInfo::SelectPosition(int position) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QItemSelectionModel* selection = list_->selectionModel();
    const QModelIndex index = list_->model()->index(position - 1, 0);
    // Clearing first leaves only the new row selected, which SelectedPosition then returns.
    selection->clearSelection();
    selection->setCurrentIndex(index,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list_->scrollTo(index);
    ShowJob();
    QApplication::restoreOverrideCursor();
}

void frmJobInfo::Previous() {
    const int position = SelectedPosition();
    // With no selection (0) or at the first row (1) nothing changes.
    if (position <= 1)
        return;
    SelectPosition(position - 1);
}

void frmJobInfo::Next() {
    const int position = SelectedPosition();
    // With no selection nothing changes; with 5 rows and position 5, 6 exceeds the row count, so
    // the last row stays shown.
    if (position == 0 || position + 1 > list_->model()->rowCount())
        return;
    SelectPosition(position + 1);
}
