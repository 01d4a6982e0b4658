// The numbered message table shared by all programs.
#pragma once

#include <cstdint>
#include <vector>

namespace Messages {
// The row's text, or nullptr when the table has no such row.
const char* Find(int32_t key);
// Every key of the table in ascending order.
std::vector<int32_t> Keys();
} // namespace Messages
