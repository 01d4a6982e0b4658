// Renews a shared journal's claims on a timer of its own, every tenth of the lease, whether a
// poll runs or not (the timer also fires during an operation's waits). A station that cannot
// renew in time loses its claims to another station; its fenced writes then give the documents
// up, so a late renewal never prints anything twice.
#pragma once

#include "lintor/core/journal/PrintJournal.h"

#include <QTimer>

class ClaimKeeper {
public:
    explicit ClaimKeeper(PrintJournal& journal);
    // Starts renewing (nothing for a journal without claims).
    void Start();
    void Stop() { timer_.stop(); }
    bool Active() const { return timer_.isActive(); }
    // The renewal's interval in milliseconds: a tenth of the lease.
    int IntervalMs() const;

private:
    PrintJournal& journal_;
    QTimer timer_;
};
