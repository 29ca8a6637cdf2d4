#pragma once
// The HTTP client's rules that need no transfer: which headers a request may carry, what a line of
// a response head means, which request follows a redirect, which proxy variables libcurl reads
// itself, and the texts of the client's refusals. Pure functions; http_client.cpp applies them.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http_client.h"
#include "result.h"

namespace velmoran {

// A method or header name: one or more token characters.
bool is_http_token(std::string_view s);
// A header value: tabs, visible ASCII and bytes from 0x80; no other control byte.
bool is_valid_header_value(std::string_view s);
// Equal when ASCII letters are compared without case.
bool iequals_ascii(std::string_view a, std::string_view b);

// Whether the headers a caller gave may go out: "invalid HTTP header name", or "invalid HTTP header
// value for <name>", at the first one that may not.
Result<void> check_request_headers(const HeaderList& headers);

// The length a "Content-Length:" line of a response head announces, read as strtoull reads it
// (a negative value reads as a huge one); nullopt for another line or a value that is no number.
std::optional<unsigned long long> announced_length(std::string_view line);
// Takes one line of a response head, as it arrived: a status line starts the headers over (only
// the final response's count, not a redirect's or a 1xx head), a folded continuation line joins
// the header before it, "name: value" adds a header with its value trimmed; other lines are dropped.
void read_head_line(std::string_view line, HeaderList& headers);

// The redirect statuses the client follows to their Location: 301, 302, 303, 307 and 308.
bool is_followed_redirect(long status);
// The request that follows the redirect answer `status` (one the client follows) to `location`.
// 301, 302 and 303 continue with GET (HEAD stays HEAD), without the body and the headers that
// describe it; 307 and 308 repeat the request as it was. To another origin, the Authorization,
// Cookie and Proxy-Authorization headers stay behind.
HttpClientRequest request_after_redirect(HttpClientRequest request, long status, std::string location,
                                         bool same_origin);

// Whether libcurl takes a proxy for this scheme from the environment itself (`env` reads a variable).
bool environment_names_proxy(std::string_view scheme, const std::function<const char*(const char*)>& env);

// The client's refusals, as the request's error and its log line say them.
std::string too_large_text(std::size_t bound);                    // "answer too large: more than N bytes"
std::string past_deadline_text(std::chrono::milliseconds total);  // "timed out: no complete answer within ..."
std::string idle_text(std::chrono::milliseconds idle);            // "timed out: no data from the server for ..."
std::string too_many_redirects_text(long max);                    // "too many redirects (N)"
// A span as those texts give it: whole seconds as "60 s", anything else as "1500 ms".
std::string span_text(std::chrono::milliseconds span);

}  // namespace velmoran
