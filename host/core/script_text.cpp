#include "script_text.h"

#include <stdexcept>
#include <utility>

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
        // Outside a string (between members) these characters cannot occur in JSON.
        static constexpr char kHex[] = "0123456789abcdef";
        const auto u = static_cast<unsigned char>(c);
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 0xf];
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

std::string page_interface_text(std::string_view script, std::string_view token, const nlohmann::json& recovery,
                                const nlohmann::json& deployment) {
  std::string js = fill_script(std::string(script), "'@TOKEN@'", std::string(token));
  js = fill_script(std::move(js), "/*@RECOVERY@*/ {}", recovery);
  return fill_script(std::move(js), "/*@DEPLOYMENT@*/ {}", deployment);
}

std::string bridge_text(std::string_view script, std::string_view site_url) {
  while (!site_url.empty() && site_url.back() == '/') site_url.remove_suffix(1);
  return fill_script(std::string(script), "'@FALLBACK_COVER@'", std::string(site_url) + "/apple-icon.png");
}

}  // namespace velmoran
