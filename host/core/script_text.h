#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace velmoran {
// A value written into a script as a JavaScript expression: JSON with every character that could
// end a literal, a comment or a surrounding <script> element written as a \u escape (quotes,
// backslash, <, >, &, line and paragraph separators, control characters, all non-ASCII).
std::string script_literal(const nlohmann::json& value);

// Replaces every marker in a script template by the literal of value. A template without the
// marker is a programming error and throws std::logic_error.
std::string fill_script(std::string script, std::string_view marker, const nlohmann::json& value);
}  // namespace velmoran
