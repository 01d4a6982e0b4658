// Misbehaviour on demand: faults armed from the command line or the control endpoint, each for
// the next request (or the next N requests, or those of one action) that reaches the servlet.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tesim {

enum class FaultKind {
    Html500,     // an HTML error page with status 500, as a failing servlet container sends it
    NotXml,      // status 200 and a body that is not XML
    ReturnCode,  // an answer whose ReturnCode is the value ("ok" when none is given)
    TeError,     // ReturnCode FAILED with the value as MessageId
    NoData,      // ReturnCode OK and nothing else: no SessionId, no Data
    Lapse,       // the request's session ends; the answer is SessionInUseorNotFound
    Slow,        // the answer comes after the value's milliseconds (3000 when none is given)
    Cut,         // the answer is announced whole, half of it is sent, then the connection closes
    ContentType, // the answer carries the value as its Content-Type
};

struct Fault {
    FaultKind kind = FaultKind::Html500;
    std::string value;
    int count = 1;      // requests it applies to; 0: every request until cleared
    std::string action; // only requests of this action (Login, Logout, ...); empty: any

    // The text it was armed with, in the canonical form.
    std::string Text() const;
};

// Parses "[N*][ACTION:]WORD[=VALUE]", for example "cut", "3*html500",
// "GetDocument:contenttype=application/pdf; charset=UTF-8". Nullopt with `error` set when
// the text is no fault.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);

// The armed faults in arming order. Not thread-safe: the owner locks.
class FaultQueue {
public:
    void Arm(Fault fault) { faults_.push_back(std::move(fault)); }
    void Clear() { faults_.clear(); }
    // The first armed fault that applies to a request of this action (empty when the request
    // names none), counted as used; nullopt when none applies.
    std::optional<Fault> Take(std::string_view action);
    // One line per armed fault, with the requests left.
    std::string Describe() const;

private:
    std::deque<Fault> faults_;
};

// The four actions a request can name.
bool IsKnownAction(std::string_view action);

} // namespace tesim
