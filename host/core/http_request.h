#pragma once
// The `http_request` command: turns the page's request options record into a request on the shared
// client and the answer into the response record {status, headers, data, url}.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "http_rules.h"
#include "result.h"

namespace velmoran {

// The request options record, decoded.
struct HttpRequestOptions {  // NOLINT(bugprone-exception-escape): a false alarm inside nlohmann::json
  std::string url;
  std::optional<std::string> method;
  HeaderList headers;   // in the page's order
  nlohmann::json data;  // null: no body
  std::optional<std::string> response_type;
};

// Decodes `req`. A failure's reason comes without the argument-error prefix.
Result<HttpRequestOptions> decode_request_options(const nlohmann::json& req);

// The response record, or the rejection text.
using HttpOutcome = Result<nlohmann::json>;
using HttpOutcomeFn = std::function<void(HttpOutcome)>;

// What an answer may hold, by what it is: a picture (responseType "blob"), or data (the station
// list, now-playing, a song's record with its band text). The update task bounds its manifest and
// package itself. Past the bound the request ends with "answer too large: ...".
inline constexpr std::size_t kMaxPictureBytes = std::size_t{8} * 1024 * 1024;
inline constexpr std::size_t kMaxDataBytes = std::size_t{4} * 1024 * 1024;
// And how long it may take in all, however steadily the bytes drip in.
inline constexpr std::chrono::seconds kPictureDeadline{60};
inline constexpr std::chrono::seconds kDataDeadline{30};

// Runs the request. Fails at once (on the calling thread, nothing sent) with "invalid HTTP method",
// an invalid header or an invalid address; otherwise `done` runs later on a client thread.
void run_http_request(HttpClient& client, const HttpRequestOptions& options, HttpOutcomeFn done);

// Building blocks, exposed for tests and fuzzing (the header rules are in http_rules.h).
std::string utf8_lossy(std::string_view bytes);  // invalid sequences become U+FFFD
nlohmann::json decode_body(std::string_view body, bool as_blob);
nlohmann::json make_response_record(const HttpClientResponse& r, bool as_blob);
// The page's `data` as compact JSON, object members in ascending byte order.
std::string compact_json(const nlohmann::json& value);

// The address as a browser sends it: surrounding spaces and control characters dropped, tabs and
// line breaks removed, and in the path, query and fragment the bytes a browser percent-encodes
// (spaces, quotes, angle brackets, other controls and every non-ASCII byte) encoded. Existing
// escapes stay as they are; scheme and host are not touched.
std::string encode_url_like_browser(std::string_view url);
// Whether JSON text nests deeper than `limit` arrays/objects (strings are skipped correctly).
bool json_text_too_deep(std::string_view text, std::size_t limit);
bool json_too_deep(const nlohmann::json& value, std::size_t limit);
// How an argument error names the type it got: "null", "a boolean", "a string", "a number", ...
std::string json_type_word(const nlohmann::json& v);
inline constexpr std::size_t kJsonDepthLimit = 128;

}  // namespace velmoran
