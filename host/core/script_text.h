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

// The page interface of one page (host/shell/page_interface.js): the token it signs its messages
// with, what it learns of its web process's last end ({reloaded, resumePlayback}) and where the
// outside services live ({radioApiBase, musicApiBase, siteUrl, version}).
std::string page_interface_text(std::string_view script, std::string_view token, const nlohmann::json& recovery,
                                const nlohmann::json& deployment);

// The bridge (host/shell/bridge.js), with the cover shown for a song that has none: the site's
// apple-icon.png.
std::string bridge_text(std::string_view script, std::string_view site_url);
}  // namespace velmoran
