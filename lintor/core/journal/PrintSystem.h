// The print system's calls that the print road and the job follower make, in one place: CUPS in
// the program; the same calls, wrapped, where a test records the order of every step.
#pragma once

#include "platform/Printers.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

class PrintSystem {
public:
    virtual ~PrintSystem() = default;
    // Releases a held job, or withdraws (cancels) one; false with the print system's reason.
    virtual bool Release(int job, std::string& why) = 0;
    virtual bool Cancel(int job, std::string& why) = 0;
    // Where a job stands; and every open job of the user in one question (nullopt: the print
    // system cannot be asked).
    virtual Printers::JobStatus Job(int job) = 0;
    virtual std::optional<std::map<int, Printers::JobStatus>> OpenJobs() = 0;
    // The user's jobs with this title, in every state the print system still keeps.
    virtual std::optional<std::vector<Printers::TitledJob>> Titled(const std::string& title) = 0;

    // Withdraws every held job with this title (a print whose release never happened: its
    // handler ended early, or the PDF host finished a request its caller did not live to see)
    // and the jobs named; false when the print system cannot be asked or one is still there.
    bool WithdrawHeld(const std::string& title, const std::vector<int>& named = {});

    // The print system of the program: CUPS.
    static PrintSystem& Cups();
};
