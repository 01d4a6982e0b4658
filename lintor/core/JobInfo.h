// The texts of the "Print Job" dialog for one document: each value label's text, the payable
// amount in the form "$#,##0.00" and the date form "DD MMM YYYY HH:NN:SS".
#pragma once

#include "lintor/core/DocumentList.h"

#include <array>
#include <string>

namespace JobInfo {

// The number of value labels; labels 7 and 8 are not used and stay empty.
constexpr int kLabelCount = 14;

// The text of each value label lblData(0..13) for the row.
std::array<std::string, kLabelCount> LabelTexts(const DocumentEntry& row);

// A number text in the form "$#,##0.00" (English separators): "1234.5" -> "$1,234.50". Empty text
// gives empty text; a text that is no number is returned unchanged.
std::string FormatAmount(const std::string& amount);

// "DD MMM YYYY HH:NN:SS", or empty text for the null date.
std::string FormatDateTime(DateTime value);

} // namespace JobInfo
