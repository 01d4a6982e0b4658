// The search criteria of a TE search: the eight criteria and the status, as one value, and the
// table that says, once, where each criterion lives: its box on the Find Print Job tab, its
// caption, its key in Lintor.ini, its element of the ListDocuments request, and whether typing
// in its box is upper-cased.
#pragma once

#include <array>
#include <string>

namespace Criteria {

// The criteria in the order the exit sequence saves them.
enum Field { Company, BusDomain, QueuedOn, QueuedBy, SupRef, InterRef, ClientId, DocType, Count };

struct Row {
    Field field;
    int box;             // the index of its box on the Find Print Job tab (Text1)
    const char* caption; // its box's label
    const char* ini_key;
    const char* element; // its element of the request; nullptr: the request has none
    bool upper_cased;
};

inline constexpr std::array<Row, Count> kTable = {{
    {Company, 0, "&Company:", "ManualCompany", nullptr, true},
    {BusDomain, 1, "&Bus Domain:", "ManualBusDomain", "BusinessDomain", true},
    {QueuedOn, 4, "Queued &On:", "ManualQueuedOn", "QueuedOn", false},
    {QueuedBy, 5, "Queued &By:", "ManualQueuedBy", "UserId", true},
    {SupRef, 3, "Policy &No:", "ManualSupRef", "SupplierRef", true},
    {InterRef, 6, "&Our. Ref:", "ManualInterRef", "IntermediaryRef", true},
    {ClientId, 7, "C&lient Id:", "ManualClientId", "ClientId", false},
    {DocType, 2, "&Description:", "ManualDocType", "DocumentType", false},
}};

// The status criterion's key and element.
inline constexpr const char* kStatusKey = "ManualDocStatus";
inline constexpr const char* kStatusElement = "Status";

} // namespace Criteria

struct SearchCriteria {
    // The criteria as typed, by Criteria::Field; QueuedOn is a date text ("25 Aug 2005").
    std::array<std::string, Criteria::Count> text;
    // The status as its list word ("All", "New", "Ready", "Downloaded"; empty for all).
    std::string status;

    std::string& operator[](Criteria::Field field) { return text[field]; }
    const std::string& operator[](Criteria::Field field) const { return text[field]; }
    bool operator==(const SearchCriteria&) const = default;

    // The auto-print loop's search: company, business domain and queued-by from the Auto Print
    // fields, Ready documents only, nothing else.
    static SearchCriteria AutoPrint(const std::string& company, const std::string& bus_domain,
                                    const std::string& queued_by);
};
