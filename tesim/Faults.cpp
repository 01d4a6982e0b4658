// Misbehaviour on demand: parsing fault texts and handing armed faults to requests.
#include "tesim/Faults.h"

#include <charconv>

namespace tesim {

namespace {

// One row per fault word: takes_value allows a "=VALUE" at all, and needs_value also refuses it
// empty. So teerror and contenttype must have a value, returncode and slow may have one, and the
// other five take none.
struct KindName {
    FaultKind kind;
    const char* word;
    bool needs_value;
    bool takes_value;
};

constexpr KindName kKinds[] = {
    {FaultKind::Html500, "html500", false, false},
    {FaultKind::NotXml, "notxml", false, false},
    {FaultKind::ReturnCode, "returncode", false, true},
    {FaultKind::TeError, "teerror", true, true},
    {FaultKind::NoData, "nodata", false, false},
    {FaultKind::Lapse, "lapse", false, false},
    {FaultKind::Slow, "slow", false, true},
    {FaultKind::Cut, "cut", false, false},
    {FaultKind::ContentType, "contenttype", true, true},
};

// Linear search of kKinds; every FaultKind enumerator has a row, so the fallback to the html500
// row is reached only by a value outside the enum.
const KindName& Describe(FaultKind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind)
            return k;
    return kKinds[0];
}

} // namespace

bool IsKnownAction(std::string_view action) {
    return action == "Login" || action == "Logout" || action == "ListDocuments" ||
           action == "GetDocument";
}

// Count 1 and an empty action are left out, so count 3, action GetDocument, kind cut and no value
// give "3*GetDocument:cut", while count 0 writes the "0*" prefix that means every request.
std::string Fault::Text() const {
    std::string text;
    if (count != 1)
        text += std::to_string(count) + "*";
    if (!action.empty())
        text += action + ":";
    text += Describe(kind).word;
    if (!value.empty())
        text += "=" + value;
    return text;
}

std::optional<Fault> ParseFault(std::string_view text, std::string& error) {
    Fault fault;
    std::string_view rest = text;
    // The value runs to the end of the text, so it may hold blanks, "*" and ":".
    std::string_view value;
    bool has_value = false;
    // The text is cut at its first "=" before anything else: "2*Login:teerror=a:b" leaves value
    // "a:b" and rest "2*Login:teerror".
    if (const size_t eq = rest.find('='); eq != std::string_view::npos) {
        value = rest.substr(eq + 1);
        rest = rest.substr(0, eq);
        has_value = true;
    }
    if (const size_t star = rest.find('*'); star != std::string_view::npos) {
        const std::string_view number = rest.substr(0, star);
        int count = -1;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
        // The count must be all digits and non-negative: "0*" is accepted, while "*cut", "x*cut"
        // and "-1*cut" are refused.
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
            count < 0) {
            error = "'" + std::string(number) + "' is no count of requests";
            return std::nullopt;
        }
        fault.count = count;
        rest = rest.substr(star + 1);
    }
    if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
        fault.action = std::string(rest.substr(0, colon));
        rest = rest.substr(colon + 1);
        // An empty action, as in ":cut", also fails this check.
        if (!IsKnownAction(fault.action)) {
            error =
                "'" + fault.action + "' is no action (Login, Logout, ListDocuments or GetDocument)";
            return std::nullopt;
        }
    }
    const KindName* kind = nullptr;
    // The word must match exactly, letter case and blanks included, so "Cut" or " cut" is refused.
    for (const KindName& k : kKinds)
        if (rest == k.word)
            kind = &k;
    if (kind == nullptr) {
        error = "'" + std::string(rest) + "' is no fault word";
        return std::nullopt;
    }
    fault.kind = kind->kind;
    // has_value counts even an empty value, so "cut=" is refused here, while "returncode=" passes
    // and keeps an empty value instead of the default ok.
    if (has_value && !kind->takes_value) {
        error = std::string(kind->word) + " takes no value";
        return std::nullopt;
    }
    if (kind->needs_value && value.empty()) {
        error = std::string(kind->word) + " needs a value";
        return std::nullopt;
    }
    fault.value = std::string(value);
    if (fault.kind == FaultKind::ReturnCode && !has_value)
        fault.value = "ok";
    // A given or default slow value must be a whole non-negative number of milliseconds;
    // "slow=1.5" fails because from_chars stops at the point.
    if (fault.kind == FaultKind::Slow) {
        if (!has_value)
            fault.value = "3000";
        int ms = -1;
        const auto [end, ec] =
            std::from_chars(fault.value.data(), fault.value.data() + fault.value.size(), ms);
        if (ec != std::errc() || end != fault.value.data() + fault.value.size() || ms < 0) {
            error = "slow needs a number of milliseconds";
            return std::nullopt;
        }
    }
    return fault;
}

// Faults are searched in arming order, and the returned copy keeps the count it had before this
// use. A count of 0 is never decremented, so such a fault stays armed and always wins over later
// faults for the same requests.
std::optional<Fault> FaultQueue::Take(std::string_view action) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->action.empty() && it->action != action)
            continue;
        Fault taken = *it;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return taken;
    }
    return std::nullopt;
}

std::string FaultQueue::Describe() const {
    std::string text;
    for (const Fault& f : faults_)
        text += "armed: " + f.Text() + "\n";
    return text;
}

} // namespace tesim
