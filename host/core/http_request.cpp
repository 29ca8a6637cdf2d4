/*
 * Decodes a JSON options record, sends it through the client as one HTTP request and builds a JSON
 * record from the answer. decode_request_options yields the options that run_http_request takes;
 * that function prepares method, address, headers and body, sets the limits by response type and
 * leaves the rest to a callback. The callback goes through make_response_record and decode_body,
 * where utf8_lossy repairs text before it enters JSON. Problems travel as Result failures, and
 * nesting is measured without recursion.
 */
#include "http_request.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base64.h"

namespace velmoran {

// Integers and floating-point values share the default case, so 1 and 1.5 are both "a number".
std::string json_type_word(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "a record";
    default: return "a number";
  }
}

namespace {

using json = nlohmann::json;

// Reads an optional text member: absent and null give nullopt; anything but a string is an error.
Result<std::optional<std::string>> optional_text(const json& rec, const char* name) {
  const auto it = rec.find(name);
  if (it == rec.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("field `") + name + "`: expected a string, got " + json_type_word(*it));
  return std::optional<std::string>{it->get<std::string>()};
}

// An empty value passes. One byte from 0x80 on, such as either byte of a UTF-8 "é", fails the
// whole value.
bool visible_ascii_or_tab(std::string_view v) {
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

// The first problem found ends decoding, in the order url, method, responseType, headers, data.
// Only `url` is required, and members with other names are ignored.
Result<HttpRequestOptions> decode_request_options(const json& req) {
  if (!req.is_object()) return fail("expected a record, got " + json_type_word(req));
  HttpRequestOptions o;
  const auto url = req.find("url");
  if (url == req.end()) return fail("missing field `url`");
  if (!url->is_string()) return fail("field `url`: expected a string, got " + json_type_word(*url));
  o.url = url->get<std::string>();
  Result<std::optional<std::string>> method = optional_text(req, "method");
  if (!method) return method.failure();
  o.method = std::move(method).value();
  Result<std::optional<std::string>> response_type = optional_text(req, "responseType");
  if (!response_type) return response_type.failure();
  o.response_type = std::move(response_type).value();
  if (const auto h = req.find("headers"); h != req.end() && !h->is_null()) {
    if (!h->is_object()) return fail("field `headers`: expected a record, got " + json_type_word(*h));
    for (const auto& [name, value] : h->items()) {
      if (!value.is_string())
        return fail("field `headers`: value of `" + name + "`: expected a string, got " + json_type_word(value));
      o.headers.emplace_back(name, value.get<std::string>());
    }
  }
  // An absent `data` and an explicit null both leave o.data null, which run_http_request takes as
  // no body.
  if (const auto d = req.find("data"); d != req.end()) o.data = *d;
  // compact_json recurses once per level when it dumps this value, so the depth is bounded here,
  // before any request is built.
  if (json_too_deep(o.data, kJsonDepthLimit)) return fail("field `data`: nested too deeply");
  return o;
}

// Copies valid UTF-8 unchanged. The lead byte decides how many continuation bytes must follow: for
// E2 82 41, E2 needs two, 82 fits, 41 does not, so the result is one U+FFFD followed by "A".
std::string utf8_lossy(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int need;
    // Range allowed for the second byte. E0 and F0 raise the lower end to shut out overlong forms,
    // ED lowers the upper end to shut out surrogates, and F4 lowers it to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      need = 2;
    } else if (b == 0xED) {
      need = 2, hi = 0x9F;
    } else if (b == 0xF0) {
      need = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3, hi = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence; each one is
      // replaced on its own.
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix of the sequence; an incomplete one becomes one U+FFFD.
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < lo || c > hi) {
        ok = false;
        break;
      }
      // Only the second byte has a narrowed range; later ones may be anything from 80 to BF.
      lo = 0x80, hi = 0xBF;
    }
    if (ok) {
      out.append(s.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // The byte that broke a sequence is not consumed, so it is read again as a possible lead byte.
    // j is at least i + 1, which keeps the loop moving.
    i = j;
  }
  return out;
}

// Counts open brackets without checking that the kinds match; that is left to the parser. With
// limit 1, "[[1]]" is too deep at its second bracket. A closer at depth zero is ignored, so the
// unsigned count cannot wrap.
bool json_text_too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets after it stay uncounted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Walks the tree with its own stack, since recursion on a deep value is what the limit is there to
// prevent. The stored depth is the number of containers around a value, so [[1]] needs a limit of
// 2 and a bare number passes even with 0.
bool json_too_deep(const json& value, std::size_t limit) {
  std::vector<std::pair<const json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    const auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

namespace {
// JSON has no notation for infinity or NaN, and dump would write them as null. Integers need no
// test.
bool all_numbers_finite(const json& value) {
  std::vector<const json*> stack{&value};
  while (!stack.empty()) {
    const json* v = stack.back();
    stack.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get<double>())) return false;
    if (v->is_structured())
      for (const auto& child : *v) stack.push_back(&child);
  }
  return true;
}
}  // namespace

// A body that is not acceptable JSON is still a result, not an error: it comes back as a JSON
// string. An empty body therefore gives an empty string.
json decode_body(std::string_view body, bool as_blob) {
  // Encodes the raw bytes, before utf8_lossy could alter them.
  if (as_blob) return base64_encode(body);
  std::string text = utf8_lossy(body);
  // One complete JSON value, white space around it allowed. A byte order mark is not white space,
  // numbers must fit, and nesting is bounded so the value can be handled without deep recursion.
  if (text.rfind("\xEF\xBB\xBF", 0) != 0 && !json_text_too_deep(text, kJsonDepthLimit)) {
    // With exceptions turned off, a syntax error yields a discarded value, which the next line
    // tests for.
    json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && all_numbers_finite(parsed)) return parsed;
  }
  return text;
}

// Header names are lower-cased and used as keys, so when a name occurs twice the later value
// replaces the earlier one.
json make_response_record(const HttpClientResponse& r, bool as_blob) {
  json headers = json::object();
  for (const auto& [name, value] : r.headers) {
    std::string lower = utf8_lossy(name);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A value with other bytes keeps its key but becomes an empty string.
    headers[lower] = visible_ascii_or_tab(value) ? value : std::string();
  }
  json record = json::object();
  record["status"] = r.status;
  record["headers"] = std::move(headers);
  record["data"] = decode_body(r.body, as_blob);
  record["url"] = utf8_lossy(r.url);
  return record;
}

// No indentation, and non-ASCII text stays as UTF-8. The replace handler puts U+FFFD for invalid
// bytes where the default one would throw.
std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {
enum class UrlPart { Path, Query, Fragment };

// '%' is in none of the sets, which is why existing escapes are not encoded twice. A backtick is
// escaped in path and fragment but not in the query.
bool browser_escapes(unsigned char c, UrlPart part) {
  if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>') return true;
  switch (part) {
    case UrlPart::Path: return c == '`' || c == '{' || c == '}';
    case UrlPart::Query: return c == '\'';
    case UrlPart::Fragment: return c == '`';
  }
  return false;
}
}  // namespace

std::string encode_url_like_browser(std::string_view url) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string in;
  in.reserve(url.size());
  for (const char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') in += c;
  }
  // Scheme and authority stay as they are: the path starts at the first '/', '?' or '#' after "//".
  std::size_t start = 0;
  // Without "//" after the first colon, start stays 0 and the whole text is encoded as a path.
  if (const auto colon = in.find(':'); colon != std::string::npos && in.compare(colon + 1, 2, "//") == 0) {
    start = in.find_first_of("/?#", colon + 3);
    if (start == std::string::npos) return in;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = in.substr(0, start);
  out.reserve(in.size() + 16);
  UrlPart part = UrlPart::Path;
  for (std::size_t i = start; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    // Only the first '?' of the path opens the query, and nothing leaves the fragment. Delimiters
    // fall through to the plain append below.
    if (c == '?' && part == UrlPart::Path) {
      part = UrlPart::Query;
    } else if (c == '#' && part != UrlPart::Fragment) {
      part = UrlPart::Fragment;
    } else if (browser_escapes(c, part)) {
      out += '%';
      // The high four bits come first: 0xC3 gives 12 and 3, hence "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 15];
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

void run_http_request(HttpClient& client, const HttpRequestOptions& o, HttpOutcomeFn done) {
  // Only an absent method becomes GET; an empty one fails the token check.
  std::string method = o.method.value_or("GET");
  for (char& c : method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!is_http_token(method)) {
    done(fail("invalid HTTP method"));
    return;
  }
  HttpClientRequest request;
  request.method = std::move(method);
  request.url = encode_url_like_browser(o.url);
  request.headers = o.headers;
  // The body depends on the data alone, not on the method. A JSON string is sent with its quotes.
  if (!o.data.is_null()) {
    request.body = compact_json(o.data);
    const bool has_type = std::any_of(request.headers.begin(), request.headers.end(),
                                      [](const auto& h) { return iequals_ascii(h.first, "Content-Type"); });
    // A type given by the caller wins, in whatever letter case its name is written.
    if (!has_type) request.headers.emplace_back("Content-Type", "application/json");
  }
  const bool as_blob = o.response_type && *o.response_type == "blob";
  request.max_body_bytes = as_blob ? kMaxPictureBytes : kMaxDataBytes;
  request.total_timeout = as_blob ? kPictureDeadline : kDataDeadline;
  // The callback captures copies and the moved `done`, not `o`, which is only a reference and may
  // be gone when the answer arrives.
  client.send(std::move(request), [as_blob, done = std::move(done)](const HttpClientResult& result) {
    if (!result) return done(result.failure());
    nlohmann::json record;
    // An exception while building the record becomes a failure, so `done` still hears of it. The
    // successful call stands outside the try, so an exception thrown by `done` itself cannot lead
    // to a second call.
    try {
      record = make_response_record(result.value(), as_blob);
    } catch (const std::exception& ex) {
      return done(fail(ex.what()));
    }
    done(std::move(record));
  });
}

}  // namespace velmoran
