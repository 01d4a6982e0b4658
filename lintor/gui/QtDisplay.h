// The windowed program's display: every box of MInfDisplay shown as a modal QMessageBox with the
// box's icon, buttons and caption (the application title when the box names none).
#pragma once

#include "common/MInfDisplay.h"

#include <QMessageBox>
#include <deque>
#include <functional>
#include <memory>

class QEvent;
class QObject;
class QWidget;

class QtDisplay : public MInfDisplay::Display {
public:
    // Shows the box modally and returns the platform's number of the button pressed (1 OK,
    // 2 Cancel, 6 Yes, 7 No). An answer queued with SetNextAnswer is returned instead, without
    // showing anything; the box is still kept as Last().
    int Show(const MInfDisplay::Box& box) override;
    // The boxes open over the program's windows.
    bool Windowed() const override { return true; }

    // Answers the next box in advance (queued, first in first out).
    void SetNextAnswer(int answer);
    // The last box shown or answered in advance.
    const MInfDisplay::Box& Last() const { return last_; }

    // The message box Show would show for the box, not yet shown: icon, buttons, default and
    // escape buttons, caption and text (CR LF line ends as line breaks).
    static std::unique_ptr<QMessageBox> MakeBox(const MInfDisplay::Box& box,
                                                QWidget* parent = nullptr);
    // The platform's button number of a standard button (0 when it is none of them).
    static int AnswerOf(QMessageBox::StandardButton button);

    // Moves the window to the middle of its screen (MInfDisplay::CentreForm's arithmetic).
    static void CentreForm(QWidget* window);

    // The entry keys and focus of a dialog's fields, for its event filter: Return or Enter
    // calls `next` (the dialog's focusNextChild, as Tab does) and is consumed; a line edit
    // selects all its text when it gets the focus. True when the event is consumed.
    static bool FieldEvent(QObject* watched, QEvent* event, const std::function<void()>& next);

private:
    std::deque<int> answers_;
    MInfDisplay::Box last_;
};
