/*
 * Decides questions of HTTP syntax and policy on plain values and keeps no state of its own.
 * Header checks rest on the token and value tests, and name comparisons go through iequals_ascii.
 * A response head is read one line at a time into the caller's list, which carries the state
 * between calls, so lines must be passed in the order they arrive. The remaining functions derive
 * the request after a redirect, look up proxy variables and word the error texts.
 */
#include "http_rules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmoran {
namespace {

// CR and LF count as white space here so that trimming also takes the line ending off a head line.
bool is_ows(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim_ows(std::string_view v) {
  while (!v.empty() && is_ows(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_ows(v.back())) v.remove_suffix(1);
  return std::string(v);
}

bool names_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [name](std::string_view n) { return iequals_ascii(name, n); });
}

}  // namespace

bool is_http_token(std::string_view s) {
  // all_of is true for an empty range, so emptiness needs its own test.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // strchr also finds the terminating zero of its string, so a zero byte must be excluded first.
    return alnum || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
  });
}

// An empty value passes. CR and LF are refused, since they would end the header line and start
// another.
bool is_valid_header_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // The sizes must match first, because this form of std::equal reads as many characters from b as
  // a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Result<void> check_request_headers(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    // The name is checked before the value, so the value's message only quotes a name made of
    // token characters.
    if (!is_http_token(name)) return fail("invalid HTTP header name");
    if (!is_valid_header_value(value)) return fail("invalid HTTP header value for " + name);
  }
  return succeeded();
}

// "Content-Length: 42" followed by a line break is trimmed to "42" and gives 42.
std::optional<unsigned long long> announced_length(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() <= kName.size() || !iequals_ascii(line.substr(0, kName.size()), kName)) return std::nullopt;
  const std::string value = trim_ows(line.substr(kName.size()));
  char* end = nullptr;
  const unsigned long long length = std::strtoull(value.c_str(), &end, 10);
  // strtoull reads an empty string as 0, hence the separate test. Leftover characters, as in
  // "12abc" or "42, 42", mean there is no usable number.
  if (value.empty() || end == nullptr || *end != 0) return std::nullopt;
  return length;
}

// The continuation test comes before the search for a colon, because a folded line may contain a
// colon of its own. The blank line that ends a head has none and is dropped.
void read_head_line(std::string_view line, HeaderList& headers) {
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();
  } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    if (headers.empty()) return;  // a continuation of nothing
    std::string& value = headers.back().second;
    const std::string more = trim_ows(line);
    if (more.empty()) return;
    // Folded parts are joined by one space, whatever white space began the line: "a" followed by a
    // line of tab and "b" gives "a b".
    if (!value.empty()) value += ' ';
    value += more;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
  }
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpClientRequest request_after_redirect(HttpClientRequest request, long status, std::string location,
                                         bool same_origin) {
  // Relies on the status being one that is_followed_redirect accepts; of those, 301, 302 and 303
  // meet this test.
  if (status <= 303) {
    if (request.method != "HEAD") request.method = "GET";
    request.body.reset();
    std::erase_if(request.headers, [](const auto& h) {
      return names_one_of(h.first, {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"});
    });
  }
  // Applies to every status, so a 307 to another origin keeps its method and body but loses these
  // headers.
  if (!same_origin) {
    std::erase_if(request.headers, [](const auto& h) {
      return names_one_of(h.first, {"Authorization", "Cookie", "Proxy-Authorization"});
    });
  }
  request.url = std::move(location);
  return request;
}

// A variable that is set but empty counts as absent. Any scheme other than "http" is looked up as
// https, and both fall back to the all_proxy pair.
bool environment_names_proxy(std::string_view scheme, const std::function<const char*(const char*)>& env) {
  auto set = [&env](const char* name) {
    const char* v = env(name);
    return v != nullptr && *v != 0;
  };
  // libcurl reads http_proxy in lower case only.
  if (scheme == "http" ? set("http_proxy") : (set("https_proxy") || set("HTTPS_PROXY"))) return true;
  return set("all_proxy") || set("ALL_PROXY");
}

std::string span_text(std::chrono::milliseconds span) {
  const auto ms = span.count();
  // 60000 gives "60 s" and 1500 gives "1500 ms". The lower bound makes zero read "0 ms".
  return ms >= 1000 && ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string too_large_text(std::size_t bound) {
  return "answer too large: more than " + std::to_string(bound) + " bytes";
}

std::string past_deadline_text(std::chrono::milliseconds total) {
  return "timed out: no complete answer within " + span_text(total);
}

std::string idle_text(std::chrono::milliseconds idle) {
  return "timed out: no data from the server for " + span_text(idle);
}

std::string too_many_redirects_text(long max) { return "too many redirects (" + std::to_string(max) + ")"; }

}  // namespace velmoran
