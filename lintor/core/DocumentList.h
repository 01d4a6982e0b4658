// The document list of a TE search: rows of 17 fields in response order, and the conversions
// between the TE's date-time and status texts and the program's own values.
#pragma once

#include "common/DateTime.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One document of the TE's print queue, one field per child element of a DocumentEntry.
struct DocumentEntry {
    // Columns in the order of the response's fields; the row's values are addressed by them.
    enum Column {
        DocumentRef,
        DocumentType,
        ContentType,
        BusinessDomain,
        SupplierId,
        IntermediaryId,
        ProductId,
        TransRef,
        TransCurrency,
        TransAmt,
        SupplierRef,
        IntermediaryRef,
        ClientId,
        UserId,
        QueuedOn,
        DownloadedOn,
        Status,
        ColumnCount
    };
    // The element name of each column, as in the response.
    static const std::array<std::string_view, ColumnCount> FieldNames;

    // The text columns, indexed by Column (the two date-time columns stay empty here).
    std::array<std::string, ColumnCount> text;
    // The two date-time columns; the null date means no date.
    DateTime queued_on;
    DateTime downloaded_on;

    const std::string& Text(Column column) const { return text[column]; }
};

// The list handed out by CDocument: absent, or a table of at least one row. Copies share the
// rows, which never change once made, so a copy taken before a later search keeps its rows.
class DocumentList {
public:
    DocumentList() = default; // absent
    explicit DocumentList(std::vector<DocumentEntry> rows);

    bool IsAbsent() const { return rows_ == nullptr; }
    size_t RowCount() const { return rows_ ? rows_->size() : 0; }
    // Row r, counted from 0; raises the subscript error (9) for a row the list does not have.
    const DocumentEntry& Row(size_t r) const;
    const std::vector<DocumentEntry>& Rows() const;

private:
    std::shared_ptr<const std::vector<DocumentEntry>> rows_;
};

namespace DocumentConversions {

// "YYYY-MM-DD HH:NN:SS" to a local date-time; empty text gives the null date. The fields are
// taken by position and carry over like calendar arithmetic; a field that is no integer (or a
// text shorter than 19 characters) raises the type-mismatch error (13).
DateTime VarnelDate2LocalDate(std::string_view varnel_date);
// The null date gives empty text, any other value "YYYY-MM-DD HH:NN:SS".
std::string LocalDate2VarnelDate(DateTime local_date);
// "All" -> "", "New" -> "N", "Ready" -> "R", "Downloaded" -> "D" (exact case); else "".
std::string GetVarnelStatusCode(std::string_view varnel_desc);
// "" -> "All", "N" -> "New", "R" -> "Ready", "D" -> "Downloaded"; else "".
std::string GetVarnelStatusDesc(std::string_view varnel_code);

} // namespace DocumentConversions
