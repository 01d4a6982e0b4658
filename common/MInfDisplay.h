// Talking to the user: the error box, the stock questions, centring, key filters, ending the
// program. Every box goes through one Display, so a windowless program writes its boxes to
// standard error and tests answer questions in advance and read what was shown.
#pragma once

#include "common/CError.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace MInfDisplay {

enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, YesNo, YesNoCancel, RetryCancel };
// Answers carry the platform's button numbers.
enum Answer : int { AnswerOk = 1, AnswerCancel = 2, AnswerRetry = 4, AnswerYes = 6, AnswerNo = 7 };

struct Box {
    std::string text;
    std::string caption;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
};

// Where boxes go. The windowed program installs one that shows real message boxes.
class Display {
public:
    virtual ~Display() = default;
    virtual int Show(const Box& box) = 0;
    // True when the boxes appear in a window someone looks at, whose menus a text may name;
    // false for a display that writes them to a stream or a log (a program without a window).
    virtual bool Windowed() const { return false; }
};

// The console display: writes the box's caption and text to standard error and never waits.
// A question is answered No (Cancel when it offers Cancel); an OK box is answered OK.
class ConsoleDisplay : public Display {
public:
    int Show(const Box& box) override;
};

// The answer a box gets when nobody is there to press a button.
int DismissAnswer(Buttons buttons);

// A display for tests: records every box shown and answers from a queue filled in advance;
// with the queue empty it gives the default answer (DismissAnswer of the box's buttons unless
// one is set).
class RecordingDisplay : public Display {
public:
    int Show(const Box& box) override;

    void SetNextAnswer(int answer);    // queued: the next box shown gets it
    void SetDefaultAnswer(int answer); // for boxes when the queue is empty; 0 = dismiss
    // Stands for the window's display (Windowed) or for one without a window (the default).
    void SetWindowed(bool windowed) { windowed_ = windowed; }
    bool Windowed() const override { return windowed_; }
    std::vector<Box> Boxes() const; // every box shown, in order
    size_t Count() const;
    Box Last() const; // the last box shown; an empty Box when none
    void Clear();     // forgets the boxes shown and the queued answers

private:
    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
    std::deque<int> answers_;
    int default_answer_ = 0;
    std::atomic<bool> windowed_{false};
};

// The display in use; the console display (standard error, never waits) until one is set.
Display& CurrentDisplay();
void SetDisplay(Display* display); // nullptr restores the console display
// True when the display in use is a window's: a text may then point at the window's menus, and
// must otherwise name the setting to change in the settings file.
bool WindowShown();

// Installs a display for the lifetime of the guard, then restores the one before it.
class ScopedDisplay {
public:
    explicit ScopedDisplay(Display& display);
    ~ScopedDisplay();
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

private:
    Display* previous_;
};

void ShowError(CError& error, bool keep_error = false);
bool ConfirmCancel();
bool ConfirmDelete(const std::string& what);
int ConfirmSave();

// Centring arithmetic on window coordinates; the windowed program applies the results.
struct Position {
    int left;
    int top;
};
Position CentreForm(int screen_width, int screen_height, int width, int height);
Position CentreFormHigh(int screen_width, int screen_height, int width, int height);

// The selection that selects a text box's whole text: start 0, the text's length in UTF-16 units
// (the units of a Qt text box's selection).
struct Selection {
    int start;
    int length;
};
Selection SelectAll(const std::string& text);

int16_t KeyFilterDigits(int16_t key);
int16_t KeyFilterDigitsComma(int16_t key);
int16_t KeyFilterNumber(int16_t key);

// Ends the process at once: standard streams are flushed, then nothing else of the program runs
// (no destructors, no exit handlers).
[[noreturn]] void EndProgram(int exit_code = 0);

} // namespace MInfDisplay
