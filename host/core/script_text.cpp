#include "script_text.h"

#include <cstdio>
#include <stdexcept>

namespace velmoran {

std::string script_literal(const nlohmann::json& value) {
  // ensure_ascii leaves only printable ASCII, so U+2028/U+2029 and every control character are
  // already escapes; what remains to guard is what HTML or a single-quoted context would read.
  const std::string json = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '\'':
      case '<':
      case '>':
      case '&': {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(c));
        // Outside a string (between members) these characters cannot occur in JSON.
        out += esc;
        break;
      }
      default: out += c;
    }
  }
  return out;
}

std::string fill_script(std::string script, std::string_view marker, const nlohmann::json& value) {
  const std::string literal = script_literal(value);
  size_t at = script.find(marker);
  if (at == std::string::npos) throw std::logic_error("script template without " + std::string(marker));
  for (; at != std::string::npos; at = script.find(marker, at + literal.size())) {
    script.replace(at, marker.size(), literal);
  }
  return script;
}

}  // namespace velmoran
