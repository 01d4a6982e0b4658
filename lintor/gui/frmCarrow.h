// The progress dialog: carries out one operation (a search, a download, a print or the logout)
// when shown modally, shows its caption and the transfer's progress, asks before cancelling, and
// closes itself when done. The caller reads how it ended (its file, its failure) from Outcome.
#pragma once

#include "lintor/core/Sequencer.h"

#include <QDialog>
#include <string>

class CDocument;
class QLabel;
class QPushButton;

class frmCarrow : public QDialog, private SequencerView {
    Q_OBJECT
public:
    explicit frmCarrow(QWidget* parent = nullptr);
    frmCarrow(CDocument& document, QWidget* parent = nullptr);
    ~frmCarrow() override;

    // Takes the request to run (its sequencer's).
    void Take(const OperationRequest& request) { sequencer_.Take(request); }
    const OperationRequest& Request() const { return sequencer_.Request(); }
    // How the operation ended.
    OperationOutcome Outcome() { return sequencer_.Outcome(); }

    QLabel* lblAction() const { return lblAction_; }
    QLabel* lblStatus() const { return lblStatus_; }
    QPushButton* CancelButton() const { return CancelButton_; }
    // Runs the operation in a dialog that takes no focus and blocks no other window (the
    // auto-print loop's): shown without activation, ended when the operation is.
    void ExecWithoutFocus();

    // The operation's sequencer (tests shorten its pause between looks).
    Sequencer& Operation() { return sequencer_; }

    // The size in pixels (6030 by 1920 twips at 15 twips per pixel).
    static constexpr int kWidth = 6030 / 15;
    static constexpr int kHeight = 1920 / 15;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Activate();
    void Cancel();
    void SetAction(const std::string& caption) override;
    void SetStatus(const std::string& text) override;
    void SetBusyCursor() override;

    QLabel* lblAction_;
    QLabel* lblStatus_;
    QPushButton* CancelButton_;
    Sequencer sequencer_;
    bool activated_ = false;
};
