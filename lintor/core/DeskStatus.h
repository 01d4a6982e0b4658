// What the desktop's tray icon shows of the auto-print loop: which picture and which tooltip for
// the loop's state, the journal's counts and the current trouble. No widget: the tray only
// shows the answer.
#pragma once

#include "lintor/core/Sequencer.h"
#include "lintor/core/journal/PrintJournal.h"

#include <optional>
#include <string>

// The loop as the window sees it.
struct DeskState {
    bool running = false; // the loop ticks
    bool polling = false; // a poll runs
    // The loop's operation running now, if any.
    std::optional<Operation> operation;
    JournalCounts counts;
    std::string trouble; // the polls' current failure or a stopped printer, or empty
};

enum class DeskPicture { Stopped, Idle, Polling, Printing, Attention };

struct DeskView {
    DeskPicture picture = DeskPicture::Stopped;
    std::string tooltip; // lines separated by "\n"
};

namespace DeskStatus {

// Needs attention (a document or a trouble) first, then printing (a print of the loop's on its
// way, or documents waiting while the loop runs), polling, idle (running), stopped.
DeskView Of(const DeskState& state);

// A short name of the picture ("idle", "needs attention", ...).
const char* PictureName(DeskPicture picture);

} // namespace DeskStatus
