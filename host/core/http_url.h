#pragma once
// Addresses as the HTTP client reads them: with libcurl's URL parser, in its normalised form (no
// transfer, no network).

#include <optional>
#include <string>

#include "result.h"

namespace velmoran {

struct RequestAddress {
  std::string url;     // without user name and password
  std::string scheme;  // "http" or "https"
  std::string host;
  // Percent-decoded; the user is "" when the address carries a password alone. Both absent when
  // it carries neither.
  std::optional<std::string> user, password;
};

// An absolute http or https address. Fails with "invalid URL: <libcurl's reason>", "invalid URL:
// unsupported scheme <scheme>" or "invalid URL".
Result<RequestAddress> read_request_address(const std::string& url);

// The address without user name and password; as it is when libcurl cannot read it.
std::string without_credentials(const std::string& url);

// scheme://host:port, the scheme's default port filled in; the address itself when libcurl cannot
// read it.
std::string origin_of(const std::string& url);

}  // namespace velmoran
