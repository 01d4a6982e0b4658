// Renewing a station's claims.
#include "lintor/core/journal/ClaimKeeper.h"

ClaimKeeper::ClaimKeeper(PrintJournal& journal) : journal_(journal) {
    // A journal out of reach is told by the next poll; the renewal itself says nothing.
    QObject::connect(&timer_, &QTimer::timeout, [this] { journal_.KeepClaims(); });
}

int ClaimKeeper::IntervalMs() const {
    return journal_.LeaseSeconds() * 100;
}

void ClaimKeeper::Start() {
    if (journal_.LeaseSeconds() > 0)
        timer_.start(IntervalMs());
}
