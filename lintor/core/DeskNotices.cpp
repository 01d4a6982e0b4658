// The desktop notifications of the loop's changes of state.
#include "lintor/core/DeskNotices.h"

#include "common/MInfCommon.h"
#include "lintor/core/SettingAdvice.h"

// The Cleared case breaks out to the return after the switch, so Cleared and any value outside the
// four enumerators both give "cleared".
const char* DeskEventName(DeskEvent event) {
    switch (event) {
    case DeskEvent::NeedsAttention:
        return "needs_attention";
    case DeskEvent::LoginRefused:
        return "login_refused";
    case DeskEvent::PrinterStopped:
        return "printer_stopped";
    case DeskEvent::Cleared:
        break;
    }
    return "cleared";
}

std::vector<DeskNotice> DeskNotices::Cleared(const std::string& group, const std::string& body,
                                             const std::string& printer) {
    return {{group, "Auto Print is printing again", body, DeskNotice::Urgency::Low,
             DeskEvent::Cleared, "", printer}};
}

// An empty notice neither tells nor sets stand_in_told_, so a later non-empty notice is still
// told; after the first one, every call returns nothing.
std::vector<DeskNotice> DeskNotices::PrinterStandIn(const std::string& notice) {
    if (notice.empty() || stand_in_told_)
        return {};
    stand_in_told_ = true;
    DeskNotice told;
    told.group = "printer-name";
    told.summary = "Printing on the default printer";
    told.body = notice;
    return {told};
}

// failure_ keeps the latest description for Trouble(); an empty description clears it.
std::vector<DeskNotice> DeskNotices::PollFailure(const std::string& description) {
    failure_ = description;
    std::vector<DeskNotice> notices;
    const bool login = SettingAdvice::IsTeLoginFailed(description);
    // The failure counts as the printer's only when its text contains the last readiness refusal
    // in MInfCommon::OneLine's form; an empty refusal (printer ready) never matches.
    const bool printer = !description.empty() && !refusal_.empty() &&
                         description.find(MInfCommon::OneLine(refusal_)) != std::string::npos;
    // A trouble told is cleared by a poll that completed its search; a poll failing otherwise
    // says nothing of it, so it stays told.
    if (description.empty()) {
        if (login_told_) {
            login_told_ = false;
            for (DeskNotice& n : Cleared("te", "The TE accepted the login."))
                notices.push_back(std::move(n));
        }
        // Only a stop the poll told is cleared here; one told by the job follower waits for
        // PrintEnded to see a Printed job.
        if (printer_told_ == PrinterTold::ByPoll) {
            printer_told_ = PrinterTold::No;
            for (DeskNotice& n :
                 Cleared("printer", "The printer takes documents again.", poll_printer_))
                notices.push_back(std::move(n));
            poll_printer_.clear();
        }
        return notices;
    }
    // The login and printer checks are independent, so one failure can give two notices, each only
    // on its first telling.
    if (login && !login_told_) {
        login_told_ = true;
        notices.push_back({"te", "The TE refused the login",
                           "Auto Print cannot fetch documents. Check the login details in "
                           "Tools, Options.",
                           DeskNotice::Urgency::Critical, DeskEvent::LoginRefused, "", ""});
    }
    if (printer && printer_told_ == PrinterTold::No) {
        printer_told_ = PrinterTold::ByPoll;
        // The printer is copied now because a later Readiness call overwrites refusal_printer_
        // before the clearing notice needs it.
        poll_printer_ = refusal_printer_;
        notices.push_back({"printer", "Auto Print is not printing", refusal_,
                           DeskNotice::Urgency::Critical, DeskEvent::PrinterStopped, "",
                           poll_printer_});
    }
    return notices;
}

std::vector<DeskNotice> DeskNotices::PrintEnded(JournalState state,
                                                const std::string& stopped_printer,
                                                const std::string& document) {
    std::vector<DeskNotice> notices;
    // A stop is told only while no stop is told, so a stop told by the poll blocks one from the
    // follower and the reverse; the follower's stop is cleared only by a later Printed job.
    if (!stopped_printer.empty() && printer_told_ == PrinterTold::No) {
        printer_told_ = PrinterTold::ByFollower;
        stopped_printer_ = stopped_printer;
        notices.push_back({"printer", "The printer '" + stopped_printer + "' is stopped",
                           "Documents sent to it wait; Auto Print tries them again once it "
                           "prints.",
                           DeskNotice::Urgency::Critical, DeskEvent::PrinterStopped, document,
                           stopped_printer});
    } else if (state == JournalState::Printed && printer_told_ == PrinterTold::ByFollower) {
        // A job the print system completed: the printer prints again.
        printer_told_ = PrinterTold::No;
        // The notice is built from stopped_printer_ before it is emptied.
        notices = Cleared("printer", "The printer '" + stopped_printer_ + "' prints again.",
                          stopped_printer_);
        stopped_printer_.clear();
    }
    return notices;
}

std::vector<DeskNotice> DeskNotices::Counts(const JournalCounts& counts,
                                            const std::string& document) {
    std::vector<DeskNotice> notices;
    // Only a rise is told; a fall just lowers attention_, so 2 then 1 is silent and a later 2
    // tells "2 documents need attention" again.
    if (counts.attention > attention_) {
        const int n = counts.attention;
        // The document goes with the notice only for a rise of exactly one: 3 to 4 carries it, 3
        // to 5 leaves it empty because several documents are new.
        notices.push_back(
            {"attention",
             n == 1 ? std::string("A document needs attention")
                    : std::to_string(n) + " documents need attention",
             "Tools, Print History lists what Auto Print could not print: print it again or "
             "mark it as handled there.",
             DeskNotice::Urgency::Critical, DeskEvent::NeedsAttention,
             counts.attention == attention_ + 1 ? document : std::string(), ""});
    }
    // Stored on every call, so Attention() and the next comparison use the latest count.
    attention_ = counts.attention;
    return notices;
}

// The poll's failure wins over a follower-told stop; a stop the poll told already shows through
// failure_.
std::string DeskNotices::Trouble() const {
    if (!failure_.empty())
        return failure_;
    if (printer_told_ == PrinterTold::ByFollower)
        return "The printer '" + stopped_printer_ + "' is stopped.";
    return {};
}
