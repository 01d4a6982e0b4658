// The document list of a TE search and the TE text conversions.
#include "lintor/core/DocumentList.h"

#include "common/Convert.h"
#include "common/Error.h"

// The names must stay in the Column enum's order, one per column, since rows are addressed by
// Column.
const std::array<std::string_view, DocumentEntry::ColumnCount> DocumentEntry::FieldNames = {
    "DocumentRef",    "DocumentType",    "ContentType", "BusinessDomain", "SupplierId",
    "IntermediaryId", "ProductId",       "TransRef",    "TransCurrency",  "TransAmt",
    "SupplierRef",    "IntermediaryRef", "ClientId",    "UserId",         "QueuedOn",
    "DownloadedOn",   "Status"};

// The rows are moved into one const vector that every copy of this list shares.
DocumentList::DocumentList(std::vector<DocumentEntry> rows)
    : rows_(std::make_shared<const std::vector<DocumentEntry>>(std::move(rows))) {}

const DocumentEntry& DocumentList::Row(size_t r) const {
    // An absent list raises for every r, 0 included.
    if (!rows_ || r >= rows_->size())
        PlatformError::Raise(PlatformError::SubscriptOutOfRange);
    return (*rows_)[r];
}

const std::vector<DocumentEntry>& DocumentList::Rows() const {
    // An absent list hands out a static empty vector, so the returned reference stays valid.
    static const std::vector<DocumentEntry> none;
    return rows_ ? *rows_ : none;
}

namespace DocumentConversions {

DateTime VarnelDate2LocalDate(std::string_view varnel_date) {
    if (varnel_date.empty())
        return DateTime();
    // Every field must be there whole; the separators between them are not looked at.
    if (varnel_date.size() < 19)
        PlatformError::Raise(PlatformError::TypeMismatch);
    // Fields are read by position: year 0-3, month 5-6, day 8-9, hour 11-12, minute 14-15, second
    // 17-18; each goes through Convert::TextToInt16, which decides what a non-integer raises.
    auto field = [&](size_t from, size_t length) {
        return static_cast<int>(Convert::TextToInt16(varnel_date.substr(from, length)));
    };
    return DateTime::FromParts(field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2),
                               field(17, 2));
}

std::string LocalDate2VarnelDate(DateTime local_date) {
    return local_date.IsNull() ? std::string() : local_date.ToTeText();
}

// Matching is exact, so "new" or "All" both give the empty code.
std::string GetVarnelStatusCode(std::string_view varnel_desc) {
    if (varnel_desc == "New")
        return "N";
    if (varnel_desc == "Ready")
        return "R";
    if (varnel_desc == "Downloaded")
        return "D";
    return std::string(); // "All" and every unknown word
}

// The empty code maps to "All", the reverse of GetVarnelStatusCode; an unknown code gives empty
// text.
std::string GetVarnelStatusDesc(std::string_view varnel_code) {
    if (varnel_code.empty())
        return "All";
    if (varnel_code == "N")
        return "New";
    if (varnel_code == "R")
        return "Ready";
    if (varnel_code == "D")
        return "Downloaded";
    return std::string();
}

} // namespace DocumentConversions
