// The print journal's states and the table of their moves.
#include "lintor/core/journal/JournalStates.h"

#include "common/MInfCommon.h"

#include <iterator>

namespace JournalStates {

namespace {

constexpr const char* kNames[] = {"downloading", "stored",    "submitted",       "printed",
                                  "failed",      "cancelled", "needs attention", "handled"};

using S = JournalState;
using A = JournalActor;

struct Move {
    S from;
    S to;
    A actor;
};

// Every move the journal takes; anything else is refused. A finished row (printed, cancelled,
// handled) never moves again, so nothing can print a document its row says is done.
constexpr Move kMoves[] = {
    // The print road: each state written before the step it announces.
    {S::Downloading, S::Stored, A::Station},
    {S::Downloading, S::Failed, A::Station},
    {S::Downloading, S::Cancelled, A::Station},
    {S::Downloading, S::NeedsAttention, A::Station},
    // A row begun and closed before anything was downloaded: another station prints the
    // document, or the journal printed it before.
    {S::Downloading, S::Handled, A::Station},
    // Downloaded again (its copy was lost) after its jobs, if any, were withdrawn.
    {S::Stored, S::Stored, A::Station},
    {S::Submitted, S::Stored, A::Station},
    {S::Failed, S::Stored, A::Station},
    // A print attempt.
    {S::Stored, S::Submitted, A::Station},
    {S::Failed, S::Submitted, A::Station},
    // Its jobs recorded, or a note while it waits at the printer.
    {S::Submitted, S::Submitted, A::Station},
    {S::Submitted, S::Printed, A::Station},
    {S::Stored, S::Failed, A::Station},
    {S::Submitted, S::Failed, A::Station},
    // Downloaded again (its copy was lost), and that failed or was cancelled too.
    {S::Failed, S::Failed, A::Station},
    {S::Failed, S::Cancelled, A::Station},
    {S::Stored, S::Cancelled, A::Station},
    {S::Submitted, S::Cancelled, A::Station},
    {S::Stored, S::NeedsAttention, A::Station},
    {S::Submitted, S::NeedsAttention, A::Station},
    {S::Failed, S::NeedsAttention, A::Station},
    // The print system completed a job that was flagged (it may have printed): now it has.
    {S::NeedsAttention, S::Printed, A::Station},
    // A person sees to what went wrong.
    {S::Failed, S::Handled, A::Person},
    {S::Cancelled, S::Handled, A::Person},
    {S::NeedsAttention, S::Handled, A::Person},
    // Another station takes over what a stopped station left: its rows are closed, and a print
    // it left at the printer is flagged, never printed again.
    {S::Downloading, S::Handled, A::Takeover},
    {S::Stored, S::Handled, A::Takeover},
    {S::Submitted, S::Handled, A::Takeover},
    {S::Failed, S::Handled, A::Takeover},
    {S::Submitted, S::NeedsAttention, A::Takeover},
};

} // namespace

const char* Name(JournalState state) {
    return kNames[static_cast<int>(state)];
}

std::optional<JournalState> Named(const std::string& name) {
    for (size_t s = 0; s < std::size(kNames); ++s)
        if (name == kNames[s])
            return static_cast<JournalState>(s);
    return std::nullopt;
}

const std::vector<JournalState>& All() {
    static const std::vector<JournalState> all = [] {
        std::vector<JournalState> states;
        for (size_t s = 0; s < std::size(kNames); ++s)
            states.push_back(static_cast<JournalState>(s));
        return states;
    }();
    return all;
}

bool Unfinished(JournalState state) {
    return state == S::Downloading || state == S::Stored || state == S::Submitted ||
           state == S::Failed;
}

bool Finished(JournalState state) {
    return state == S::Printed || state == S::Handled || state == S::Cancelled;
}

bool Closable(JournalState state) {
    return state == S::Failed || state == S::Cancelled || state == S::NeedsAttention;
}

bool Allows(JournalState from, JournalState to, JournalActor actor) {
    for (const Move& move : kMoves)
        if (move.from == from && move.to == to && move.actor == actor)
            return true;
    return false;
}

std::string Refusal(const std::string& ref, JournalState from, JournalState to,
                    const std::string& reason) {
    return "Document " + MInfCommon::EscapeControls(ref) + " is " + Name(from) +
           (reason.empty() ? "" : " (" + MInfCommon::OneLine(reason) + ")") +
           ": it cannot become " + Name(to) + ".";
}

std::string SqlList(bool (*in_set)(JournalState)) {
    std::string list;
    for (JournalState state : All())
        if (in_set(state))
            list += std::string(list.empty() ? "(" : ", ") + "'" + Name(state) + "'";
    return list + ")";
}

} // namespace JournalStates
