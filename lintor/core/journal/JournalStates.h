// The print journal's state machine: the states a document's row goes through, the moves each
// state allows, and who may make them. Every state change of either store is asked here first
// (JournalStates::Allows); a move the table does not allow is refused and never written.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class JournalState {
    Downloading,
    Stored,
    Submitted,
    Printed,
    Failed,
    Cancelled,
    NeedsAttention,
    // Someone has seen to the row (a person, or a station that took the document over): it is
    // finished.
    Handled
};

// Who asks for a move. A station moves the rows it holds a claim for, on the print road and in
// the follower: its moves are fenced on a shared journal (refused once another station took the
// document over). A person closes a row that failed, was cancelled or needs attention. A
// takeover closes the rows of a station whose claim ran out, or flags a print it left at the
// printer.
enum class JournalActor { Station, Person, Takeover };

namespace JournalStates {

// The state's name as stored and shown ("downloading", "needs attention", ...), and back.
const char* Name(JournalState state);
std::optional<JournalState> Named(const std::string& name);

// Every state, in the order of the enumeration.
const std::vector<JournalState>& All();

// Not finished yet: the loop takes them up again (downloading, stored, submitted, failed).
bool Unfinished(JournalState state);
// Finished: nothing more happens to them, and the daily clean-up may remove them (printed,
// handled, cancelled). A row that needs attention is neither: it waits for a person.
bool Finished(JournalState state);
// What a person may mark as handled: failed, cancelled, needs attention.
bool Closable(JournalState state);

// Whether `actor` may move a row from `from` to `to`.
bool Allows(JournalState from, JournalState to, JournalActor actor);

// The sentence for a refused move, with the row's reason when it has one ("Document R1 is
// handled (taken over by station B): it cannot become stored.").
std::string Refusal(const std::string& ref, JournalState from, JournalState to,
                    const std::string& reason = {});

// The states as an SQL list, ('downloading', 'stored', ...), for the sets above: the stores'
// SQL takes the names from here.
std::string SqlList(bool (*in_set)(JournalState));

} // namespace JournalStates
