#pragma once
#include <optional>
#include <string_view>

namespace velmoran {

// Compares two version numbers such as "2.11.261020" part by part, numerically
// ("2.10" < "2.9" is false; "2.11" equals "2.11.0"; leading zeros do not count).
// Parts are runs of decimal digits separated by single dots; any other text is malformed.
// Returns a negative, zero or positive value, or nothing when either version is malformed.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// True when `version` is well formed.
bool is_valid_version(std::string_view version);

}  // namespace velmoran
