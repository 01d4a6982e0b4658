// The activity list's content: the lines of the Auto Print tab's log list, at most 301, the oldest
// 51 dropped when a line comes to a full list, the newest selected. A window shows it through an
// observer that hears of every change before and after it is made.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ActivityList {
public:
    // More lines than this make room before the next line is added.
    static constexpr size_t kMaxLines = 300;
    // How many of the oldest lines go when room is made.
    static constexpr size_t kDropLines = 51;

    // Told of each change, in pairs around it (a Qt list model maps them onto its begin/end
    // calls). Rows count from 0.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void AboutToRemove(size_t /*first*/, size_t /*count*/) {}
        virtual void Removed() {}
        virtual void AboutToAppend(size_t /*row*/) {}
        virtual void Appended() {}
        virtual void AboutToClear() {}
        virtual void Cleared() {}
        // The newest line is now the selected one; the window scrolls to it and repaints.
        virtual void Selected(size_t /*row*/) {}
    };

    // Adds one line; a list holding more than kMaxLines lines first loses its kDropLines oldest.
    void Add(const std::string& line);
    // Adds a text of CR LF-ended lines: every piece followed by CR LF becomes one line (so a
    // final CR LF adds no empty line, a second one adds one); then selects the newest line.
    void AddText(const std::string& text);
    void Clear();

    const std::vector<std::string>& Lines() const { return lines_; }
    size_t Size() const { return lines_.size(); }
    // The selected row; -1 when the list is empty.
    long Selected() const { return selected_; }

    // The observer stays the caller's; nullptr removes it.
    void SetObserver(Observer* observer) { observer_ = observer; }

private:
    std::vector<std::string> lines_;
    long selected_ = -1;
    Observer* observer_ = nullptr;
};
