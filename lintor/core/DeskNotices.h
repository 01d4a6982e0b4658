// Which desktop notifications the window's auto-print loop gives, and when: one when a document
// comes to need attention, one when the TE refuses the login, one when the printer stops (the
// poll's readiness refusal, or a followed print on a printer the print system reports stopped),
// and one when such a trouble has cleared. Each is given when the state changes, never once a
// poll. No widget and no bus: the caller sends what it is handed. Each notice also says what
// happened (an event, the document, the printer), so that a station without a desktop can send the
// same moments elsewhere (AlertSender).
#pragma once

#include "lintor/core/journal/PrintJournal.h"
#include "platform/DesktopNotifications.h"

#include <string>
#include <vector>

// What a notice tells, by its name in alerts: "needs_attention", "login_refused",
// "printer_stopped", "cleared".
enum class DeskEvent { NeedsAttention, LoginRefused, PrinterStopped, Cleared };
const char* DeskEventName(DeskEvent event);

struct DeskNotice {
    using Urgency = DesktopNotifications::Urgency;
    // Notices of one group replace each other on the desktop: "attention", "te", "printer".
    std::string group;
    std::string summary;
    std::string body;
    Urgency urgency = Urgency::Normal;
    DeskEvent event = DeskEvent::Cleared;
    // The document concerned (empty: none, or several) and the printer (empty: none, or not
    // known).
    std::string document;
    std::string printer;
};

class DeskNotices {
public:
    // The polls' repeated failure started or changed (its description), or cleared (empty):
    // the loop's failure_changed hook.
    std::vector<DeskNotice> PollFailure(const std::string& description);
    // The readiness check's answer before the poll's downloads (empty: ready) and the printer it
    // asked about (empty: not known). A poll failure that carries the last refusal is the
    // printer's.
    void Readiness(const std::string& refusal, const std::string& printer = {}) {
        refusal_ = refusal;
        refusal_printer_ = printer;
    }
    // A followed print ended or its long wait was told: the job follower's hook; `document` is
    // its reference when the caller knows it.
    std::vector<DeskNotice> PrintEnded(JournalState state, const std::string& stopped_printer,
                                       const std::string& document = {});
    // The journal's counts: a rise in the documents needing attention is told. `document`: the
    // reference of the document that came to need attention, when the caller knows it; a rise
    // of one carries it.
    std::vector<DeskNotice> Counts(const JournalCounts& counts, const std::string& document = {});

    // The default printer stands in for a PrinterName that is not installed (the sentence that
    // says so): told once, at start-up, in a group of its own.
    std::vector<DeskNotice> PrinterStandIn(const std::string& notice);

    // The documents needing attention the last counts held.
    int Attention() const { return attention_; }

    // The trouble now, for the tray's tooltip: the polls' failure, else the stopped printer's.
    std::string Trouble() const;

private:
    enum class PrinterTold { No, ByPoll, ByFollower };
    std::vector<DeskNotice> Cleared(const std::string& group, const std::string& body,
                                    const std::string& printer = {});

    std::string failure_;
    std::string refusal_;
    std::string refusal_printer_;
    // The printer of the stop the poll told.
    std::string poll_printer_;
    bool login_told_ = false;
    bool stand_in_told_ = false;
    PrinterTold printer_told_ = PrinterTold::No;
    std::string stopped_printer_;
    int attention_ = 0;
};
