// The texts of the "Print Job" dialog.
#include "lintor/core/JobInfo.h"

#include "common/Convert.h"

#include <cmath>
#include <cstdio>

namespace JobInfo {

// An empty amount gives empty text before any parsing is tried.
std::string FormatAmount(const std::string& amount) {
    if (amount.empty())
        return "";
    // Convert::ParseNumber gives no value for text that is not a number; that text, like infinity
    // or NaN, comes back unchanged.
    const auto number = Convert::ParseNumber(amount);
    if (!number || !std::isfinite(*number))
        return amount;
    // Cents rounded half away from zero, as the number pattern does.
    const double cents_total = std::round(std::fabs(*number) * 100.0);
    if (cents_total >= 1e17)
        return amount; // beyond exact whole cents: shown as received
    const auto cents_whole = static_cast<unsigned long long>(cents_total);
    // Worked through: "-1234.567" gives 123457 cents, whole part "1234", grouped "1,234" and cents
    // "57", so the result is "-$1,234.57".
    const std::string digits = std::to_string(cents_whole / 100);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        grouped += digits[i];
        // `left` counts the digits still to come after this one; a comma follows whenever that
        // count is a nonzero multiple of three, so "1234567" becomes "1,234,567".
        const size_t left = digits.size() - 1 - i;
        if (left > 0 && left % 3 == 0)
            grouped += ',';
    }
    // Two digits and the terminator: the remainder is below 100, so "%02llu" writes exactly two
    // digits.
    char cents[4];
    std::snprintf(cents, sizeof cents, "%02llu", cents_whole % 100);
    // A negative amount that rounds to zero cents, such as "-0.004", shows as "$0.00" with no
    // minus.
    const bool negative = *number < 0 && cents_whole != 0;
    return std::string(negative ? "-" : "") + "$" + grouped + "." + cents;
}

std::string FormatDateTime(DateTime value) {
    return value.IsNull() ? std::string() : value.Format("DD MMM YYYY HH:NN:SS");
}

std::array<std::string, kLabelCount> LabelTexts(const DocumentEntry& row) {
    using C = DocumentEntry;
    std::array<std::string, kLabelCount> t;
    t[0] = FormatDateTime(row.queued_on);
    t[1] = row.Text(C::UserId);
    t[2] = DocumentConversions::GetVarnelStatusDesc(row.Text(C::Status));
    t[3] = row.Text(C::SupplierRef);
    t[4] = row.Text(C::SupplierRef);
    t[5] = row.Text(C::IntermediaryRef);
    t[6] = row.Text(C::ProductId);
    t[9] = row.Text(C::ClientId);
    t[10] = row.Text(C::DocumentType);
    t[11] = row.Text(C::TransCurrency) + FormatAmount(row.Text(C::TransAmt));
    t[12] = row.Text(C::DocumentRef);
    t[13] = row.Text(C::ContentType);
    return t;
}

} // namespace JobInfo
