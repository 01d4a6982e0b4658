// Which desktop notifications the window's auto-print loop gives, and when: one when a document
// comes to need attention, one when the TE refuses the login, one when the printer stops (the
// poll's readiness refusal, or a followed print on a printer the print system reports stopped),
// and one when such a trouble has cleared. Each is given when the state changes, never once a
// poll. No widget and no bus: the caller sends what it is handed.
#pragma once

#include "lintor/core/journal/PrintJournal.h"
#include "platform/DesktopNotifications.h"

#include <string>
#include <vector>

struct DeskNotice {
    using Urgency = DesktopNotifications::Urgency;
    // Notices of one group replace each other on the desktop: "attention", "te", "printer".
    std::string group;
    std::string summary;
    std::string body;
    Urgency urgency = Urgency::Normal;
};

class DeskNotices {
public:
    // The polls' repeated failure started or changed (its description), or cleared (empty):
    // the loop's failure_changed hook.
    std::vector<DeskNotice> PollFailure(const std::string& description);
    // The readiness check's answer before the poll's downloads (empty: ready). A poll failure
    // that carries the last refusal is the printer's.
    void Readiness(const std::string& refusal) { refusal_ = refusal; }
    // A followed print ended or its long wait was told: the job follower's hook.
    std::vector<DeskNotice> PrintEnded(JournalState state, const std::string& stopped_printer);
    // The journal's counts: a rise in the documents needing attention is told.
    std::vector<DeskNotice> Counts(const JournalCounts& counts);

    // The default printer stands in for a PrinterName that is not installed (the sentence that
    // says so): told once, at start-up, in a group of its own.
    std::vector<DeskNotice> PrinterStandIn(const std::string& notice);

    // The trouble now, for the tray's tooltip: the polls' failure, else the stopped printer's.
    std::string Trouble() const;

private:
    enum class PrinterTold { No, ByPoll, ByFollower };
    std::vector<DeskNotice> Cleared(const std::string& group, const std::string& body);

    std::string failure_;
    std::string refusal_;
    bool login_told_ = false;
    bool stand_in_told_ = false;
    PrinterTold printer_told_ = PrinterTold::No;
    std::string stopped_printer_;
    int attention_ = 0;
};
