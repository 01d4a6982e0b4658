// Tests of the "Print Job" dialog's texts: the payable amount, the date form and every label.
#include "common/DateTime.h"
#include "lintor/core/JobInfo.h"

#include <gtest/gtest.h>

namespace {

// The cases fix FormatAmount's rules: two decimals after rounding (0.005 gives $0.01), commas
// every three digits, the minus sign placed before the dollar sign, and surrounding blanks
// ignored. Empty text, text that is not a number, and a number beyond a double's range such as
// 1e400 all come back unchanged.
TEST(JobInfoText, AmountsInTheDollarForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"1234.5", "$1,234.50"},
        {"", ""},
        {"abc", "abc"},
        {"0", "$0.00"},
        {"-1234.567", "-$1,234.57"},
        {"1000000", "$1,000,000.00"},
        {"0.005", "$0.01"},
        {" 12 ", "$12.00"},
        {"1e400", "1e400"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(JobInfo::FormatAmount(in), out) << in;
}

// Each index of LabelTexts is pinned to one field: indexes 3 and 4 both show SupplierRef, 7 and 8
// come out empty, status code R reads Ready, and index 11 joins the currency and the formatted
// amount with no space.
TEST(JobInfoText, EveryLabelFromItsField) {
    DocumentEntry row;
    row.text[DocumentEntry::DocumentRef] = "DOC-7";
    row.text[DocumentEntry::DocumentType] = "Cover Note";
    row.text[DocumentEntry::ContentType] = "application/pdf";
    row.text[DocumentEntry::ProductId] = "MOTOR";
    row.text[DocumentEntry::TransCurrency] = "AUD";
    row.text[DocumentEntry::TransAmt] = "1234.5";
    row.text[DocumentEntry::SupplierRef] = "POL-1";
    row.text[DocumentEntry::IntermediaryRef] = "OUR-2";
    row.text[DocumentEntry::ClientId] = "CL-3";
    row.text[DocumentEntry::UserId] = "JSMITH";
    row.text[DocumentEntry::Status] = "R";
    row.queued_on = DateTime::FromParts(2005, 8, 5, 14, 3, 9);
    const auto t = JobInfo::LabelTexts(row);
    EXPECT_EQ(t[0], "05 Aug 2005 14:03:09");
    EXPECT_EQ(t[1], "JSMITH");
    EXPECT_EQ(t[2], "Ready");
    EXPECT_EQ(t[3], "POL-1");
    EXPECT_EQ(t[4], "POL-1");
    EXPECT_EQ(t[5], "OUR-2");
    EXPECT_EQ(t[6], "MOTOR");
    EXPECT_EQ(t[7], "");
    EXPECT_EQ(t[8], "");
    EXPECT_EQ(t[9], "CL-3");
    EXPECT_EQ(t[10], "Cover Note");
    EXPECT_EQ(t[11], "AUD$1,234.50");
    EXPECT_EQ(t[12], "DOC-7");
    EXPECT_EQ(t[13], "application/pdf");

    // A second pass with a default DateTime, an empty amount and an unknown status code X.
    row.queued_on = DateTime();
    row.text[DocumentEntry::TransAmt] = "";
    row.text[DocumentEntry::Status] = "X";
    const auto u = JobInfo::LabelTexts(row);
    EXPECT_EQ(u[0], "") << "the null date shows as empty text";
    EXPECT_EQ(u[11], "AUD") << "an empty amount leaves the currency alone";
    EXPECT_EQ(u[2], "");
}

} // namespace
