// Message display: the error box, stock questions, centring, selection and key filters.
#include "common/MInfDisplay.h"

#include "common/Convert.h"
#include "common/Error.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace MInfDisplay {

namespace {

std::atomic<Display*>& Installed() {
    static std::atomic<Display*> display{nullptr};
    return display;
}

ConsoleDisplay& Console() {
    static ConsoleDisplay console;
    return console;
}

// CR LF line ends become the terminal's LF.
std::string ForTerminal(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

int Ask(const std::string& caption, const std::string& text, Buttons buttons) {
    return CurrentDisplay().Show(Box{text, caption, Icon::Question, buttons});
}

} // namespace

int DismissAnswer(Buttons buttons) {
    switch (buttons) {
    case Buttons::YesNo:
        return AnswerNo;
    case Buttons::YesNoCancel:
    case Buttons::RetryCancel:
        return AnswerCancel;
    case Buttons::Ok:
        break;
    }
    return AnswerOk;
}

int ConsoleDisplay::Show(const Box& box) {
    std::fflush(stdout);
    std::cout.flush();
    std::string line = box.caption.empty() ? std::string() : box.caption + ": ";
    line += ForTerminal(box.text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return DismissAnswer(box.buttons);
}

int RecordingDisplay::Show(const Box& box) {
    std::lock_guard lock(mutex_);
    boxes_.push_back(box);
    if (!answers_.empty()) {
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    return default_answer_ != 0 ? default_answer_ : DismissAnswer(box.buttons);
}

void RecordingDisplay::SetNextAnswer(int answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

void RecordingDisplay::SetDefaultAnswer(int answer) {
    std::lock_guard lock(mutex_);
    default_answer_ = answer;
}

std::vector<Box> RecordingDisplay::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

size_t RecordingDisplay::Count() const {
    std::lock_guard lock(mutex_);
    return boxes_.size();
}

Box RecordingDisplay::Last() const {
    std::lock_guard lock(mutex_);
    return boxes_.empty() ? Box{} : boxes_.back();
}

void RecordingDisplay::Clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
    answers_.clear();
}

Display& CurrentDisplay() {
    Display* display = Installed().load();
    return display != nullptr ? *display : Console();
}

void SetDisplay(Display* display) {
    Installed().store(display);
}

bool WindowShown() {
    return CurrentDisplay().Windowed();
}

ScopedDisplay::ScopedDisplay(Display& display) : previous_(Installed().exchange(&display)) {}

ScopedDisplay::~ScopedDisplay() {
    Installed().store(previous_);
}

void ShowError(CError& error, bool keep_error) {
    std::string text = error.err_desc;
    if (error.err_severity == 3)
        text += "\r\n\r\nRef: " + std::to_string(error.err_no) + " " + error.err_src;
    Icon icon = Icon::Error;
    if (error.err_severity == 1)
        icon = Icon::Information;
    else if (error.err_severity == 2)
        icon = Icon::Warning;
    CurrentDisplay().Show(Box{text, AppTitle(), icon, Buttons::Ok});
    if (!keep_error)
        error.Clear();
}

bool ConfirmCancel() {
    return Ask("Cancellation request",
               "You are about to cancel this operation.  All changes will be lost. "
               "Do you wish to proceed?",
               Buttons::YesNo) == AnswerYes;
}

bool ConfirmDelete(const std::string& what) {
    return Ask("Deletion request",
               "You are about to permanently delete " + what + ".  Do you wish to proceed?",
               Buttons::YesNo) == AnswerYes;
}

int ConfirmSave() {
    return Ask(AppTitle(), "Save changes?", Buttons::YesNoCancel);
}

Position CentreForm(int screen_width, int screen_height, int width, int height) {
    return Position{screen_width / 2 - width / 2, screen_height / 2 - height / 2};
}

Position CentreFormHigh(int screen_width, int screen_height, int width, int height) {
    // The reduced screen size is rounded to a whole unit, a half to the even neighbour.
    const int high = static_cast<int>(std::nearbyint(screen_height * 0.85));
    const int wide = static_cast<int>(std::nearbyint(screen_width * 0.99));
    return Position{wide / 2 - width / 2, high / 2 - height / 2};
}

Selection SelectAll(const std::string& text) {
    // The length in UTF-16 units, as a text box counts it: a character beyond U+FFFF takes two,
    // and a byte that is no valid UTF-8 is shown as one replacement character.
    const std::string shown = Convert::ToAnsi(text);
    int length = 0;
    for (const char c : shown) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80)
            length += b >= 0xF0 ? 2 : 1;
    }
    return Selection{0, length};
}

namespace {
bool IsDigitOrBackspace(int16_t key) {
    return key == 8 || (key >= '0' && key <= '9');
}
} // namespace

int16_t KeyFilterDigits(int16_t key) {
    return IsDigitOrBackspace(key) ? key : int16_t{0};
}

int16_t KeyFilterDigitsComma(int16_t key) {
    return IsDigitOrBackspace(key) || key == ',' ? key : int16_t{0};
}

int16_t KeyFilterNumber(int16_t key) {
    return IsDigitOrBackspace(key) || key == ',' || key == '-' || key == '.' ? key : int16_t{0};
}

void EndProgram(int exit_code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

} // namespace MInfDisplay
