// The activity list's content and its length rule.
#include "lintor/core/ActivityList.h"

// More than, not at least: a list may hold 301 lines; the next Add then drops the 51 oldest,
// leaving 250, and appends the new line as the 251st.
void ActivityList::Add(const std::string& line) {
    if (lines_.size() > kMaxLines) {
        if (observer_)
            observer_->AboutToRemove(0, kDropLines);
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<long>(kDropLines));
        // The selection follows its line: a selected row 60 becomes row 9, and a selected row
        // among the dropped ones (below 51) becomes -1.
        if (selected_ >= 0)
            selected_ = selected_ >= static_cast<long>(kDropLines)
                            ? selected_ - static_cast<long>(kDropLines)
                            : -1;
        if (observer_)
            observer_->Removed();
    }
    if (observer_)
        observer_->AboutToAppend(lines_.size());
    lines_.push_back(line);
    if (observer_)
        observer_->Appended();
}

void ActivityList::AddText(const std::string& text) {
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        Add(text.substr(start, end - start));
        start = end + 2;
    }
    // A text without CR LF adds nothing, yet it still selects the newest existing line; only an
    // empty list stays unselected.
    if (lines_.empty())
        return;
    selected_ = static_cast<long>(lines_.size()) - 1;
    if (observer_)
        observer_->Selected(lines_.size() - 1);
}

void ActivityList::Clear() {
    if (observer_)
        observer_->AboutToClear();
    lines_.clear();
    selected_ = -1;
    if (observer_)
        observer_->Cleared();
}
