// The search criteria value.
#include "lintor/core/SearchCriteria.h"

// Sets only the company, business domain and queued-by texts; the other five criteria stay empty,
// and the status word is "Ready".
SearchCriteria SearchCriteria::AutoPrint(const std::string& company, const std::string& bus_domain,
                                         const std::string& queued_by) {
    SearchCriteria criteria;
    criteria[Criteria::Company] = company;
    criteria[Criteria::BusDomain] = bus_domain;
    criteria[Criteria::QueuedBy] = queued_by;
    criteria.status = "Ready";
    return criteria;
}
