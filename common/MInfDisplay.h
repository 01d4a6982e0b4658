// Talking to the user: the error box, the stock questions, centring, key filters, ending the
// program. Every box goes through one Display, so a windowless program writes its boxes to
// standard error and tests answer questions in advance and read what was shown.
#pragma once

#include <cstdint>
#include <string>

#include "CError.h"

namespace MInfDisplay {

enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, YesNo, YesNoCancel };
// Answers carry the platform's button numbers.
enum Answer : int { AnswerOk = 1, AnswerCancel = 2, AnswerYes = 6, AnswerNo = 7 };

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
};

// The display in use; the console display (standard error, never waits) until one is set.
Display& CurrentDisplay();
void SetDisplay(Display* display); // nullptr restores the console display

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

// The selection that selects a text box's whole text: start 0, length of the text.
struct Selection {
    int start;
    int length;
};
Selection SelectAll(const std::string& text);

int16_t KeyFilterDigits(int16_t key);
int16_t KeyFilterDigitsComma(int16_t key);
int16_t KeyFilterNumber(int16_t key);

// Ends the process at once; nothing else of the program runs.
[[noreturn]] void EndProgram(int exit_code = 0);

} // namespace MInfDisplay
