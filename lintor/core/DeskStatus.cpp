// The tray icon's picture and tooltip for the loop's state.
#include "lintor/core/DeskStatus.h"

#include "lintor/core/MainMod.h"

namespace {

// The longest trouble text the tooltip shows: a TE's message can be long.
constexpr size_t kMaxTrouble = 200;

// 1 gives "1 document", 0 or 3 give "0 documents", "3 documents".
std::string Documents(int n) {
    return std::to_string(n) + (n == 1 ? " document" : " documents");
}

} // namespace

namespace DeskStatus {

DeskView Of(const DeskState& state) {
    DeskView view;
    const JournalCounts& c = state.counts;
    // The first matching case wins; a Search or Logout operation does not count as printing, so a
    // poll's search shows Polling or lower unless documents wait.
    if (c.attention > 0 || !state.trouble.empty())
        view.picture = DeskPicture::Attention;
    else if ((state.operation && *state.operation != Operation::Search &&
              *state.operation != Operation::Logout) ||
             (state.running && c.waiting > 0))
        view.picture = DeskPicture::Printing;
    else if (state.polling)
        view.picture = DeskPicture::Polling;
    else if (state.running)
        view.picture = DeskPicture::Idle;
    else
        view.picture = DeskPicture::Stopped;

    std::string headline;
    switch (view.picture) {
    case DeskPicture::Attention:
        // With no document needing attention the picture comes from a trouble, so the headline
        // names the stop of printing instead.
        headline = c.attention > 0 ? Documents(c.attention) +
                                         (c.attention == 1 ? " needs" : " need") + " attention"
                                   : std::string("Auto Print is not printing");
        headline += state.running ? " (Auto Print running)" : " (Auto Print stopped)";
        break;
    case DeskPicture::Printing:
        headline = "Auto Print is printing";
        break;
    case DeskPicture::Polling:
        headline = "Auto Print is polling the TE";
        break;
    case DeskPicture::Idle:
        headline = "Auto Print is running";
        break;
    case DeskPicture::Stopped:
        headline = "Auto Print is stopped";
        break;
    }
    // The tooltip is the title, the headline, the counts line and, when there is a trouble, a
    // fourth line with it.
    view.tooltip = std::string(MainMod::kAppTitle) + "\n" + headline +
                   "\nPrinted today: " + std::to_string(c.printed) +
                   ", waiting: " + std::to_string(c.waiting) +
                   ", needs attention: " + std::to_string(c.attention);
    if (!state.trouble.empty()) {
        view.tooltip += "\n";
        if (state.trouble.size() <= kMaxTrouble) {
            view.tooltip += state.trouble;
        } else {
            // Cut before a character, never inside one of UTF-8's.
            size_t cut = kMaxTrouble;
            // Index kMaxTrouble exists because the text is longer; stepping back over UTF-8
            // continuation bytes (10xxxxxx) lands the cut on a lead byte, e.g. a two-byte
            // character starting at 199 gives cut 199.
            while (cut > 0 && (static_cast<unsigned char>(state.trouble[cut]) & 0xC0) == 0x80)
                --cut;
            view.tooltip += state.trouble.substr(0, cut) + " ...";
        }
    }
    return view;
}

const char* PictureName(DeskPicture picture) {
    switch (picture) {
    case DeskPicture::Stopped:
        return "stopped";
    case DeskPicture::Idle:
        return "idle";
    case DeskPicture::Polling:
        return "polling";
    case DeskPicture::Printing:
        return "printing";
    case DeskPicture::Attention:
        return "needs attention";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

} // namespace DeskStatus
