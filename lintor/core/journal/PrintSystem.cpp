// The print system's calls, and CUPS behind them.
#include "lintor/core/journal/PrintSystem.h"

#include <algorithm>

namespace {

// Forwards each call unchanged to the matching Printers function and keeps no state of its own.
class CupsSystem : public PrintSystem {
public:
    bool Release(int job, std::string& why) override { return Printers::ReleaseJob(job, why); }
    bool Cancel(int job, std::string& why) override { return Printers::CancelJob(job, why); }
    Printers::JobStatus Job(int job) override { return Printers::Job(job); }
    std::optional<std::map<int, Printers::JobStatus>> OpenJobs() override {
        return Printers::OpenJobs();
    }
    std::optional<std::vector<Printers::TitledJob>> Titled(const std::string& title) override {
        return Printers::JobsTitled(title);
    }
};

} // namespace

// A function-local static, so one CupsSystem is made on the first call and every later caller
// shares it.
PrintSystem& PrintSystem::Cups() {
    static CupsSystem cups;
    return cups;
}

// The named jobs and the held jobs with this exact title from a single OpenJobs question are
// merged, then sorted and deduplicated, so a job that is both named and found held is cancelled
// once. A failed cancel counts against the result only if Job still shows the job pending, held,
// processing or stopped, or cannot reach it. For example, a job that completed just before its
// cancel leaves the result true.
bool PrintSystem::WithdrawHeld(const std::string& title, const std::vector<int>& named) {
    // nullopt means the print system could not be asked, so nothing is cancelled and false is
    // returned.
    const std::optional<std::map<int, Printers::JobStatus>> open = OpenJobs();
    if (!open)
        return false;
    std::vector<int> jobs = named;
    for (const auto& [job, status] : *open)
        if (status.state == Printers::JobStatus::Held && status.title == title)
            jobs.push_back(job);
    std::sort(jobs.begin(), jobs.end());
    jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
    bool withdrawn = true;
    for (int job : jobs) {
        std::string why;
        if (Cancel(job, why))
            continue;
        // One that ended meanwhile needs no withdrawing; one still there does.
        const Printers::JobStatus status = Job(job);
        if (!status.reachable || status.state == Printers::JobStatus::Pending ||
            status.state == Printers::JobStatus::Held ||
            status.state == Printers::JobStatus::Processing ||
            status.state == Printers::JobStatus::Stopped)
            withdrawn = false;
    }
    return withdrawn;
}
