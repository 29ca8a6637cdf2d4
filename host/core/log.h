#pragma once
#include <string_view>

namespace velmoran {
// Writes one line to standard error, whole, even when several threads log at once.
// By convention the text starts with a bracketed tag: "[update] check failed: ...".
void log_line(std::string_view text);
}  // namespace velmoran
