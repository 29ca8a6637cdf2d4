#pragma once
// A small HTTP client interface and its libcurl implementation.
//
// One client serves the whole process. send() never blocks on the network: the request runs on the
// client's own transfer thread and `done` is called there (never on the caller's thread) with the
// final response or the client's error text. Many requests may be in flight at once. The rules the
// client applies without a transfer are in http_rules.h, its reading of addresses in http_url.h,
// the authorities it trusts in http_ca.h.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace velmoran {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpClientRequest {
  std::string method = "GET";       // an HTTP method token, already upper case
  std::string url;                  // absolute http or https address; may carry user:password@
  HeaderList headers;               // sent in this order; a name given here overrides the client's own
  std::optional<std::string> body;  // request body bytes, if any
  // The answer's body may hold this many bytes at most (0: the client's max_body_bytes). The request
  // ends as soon as a Content-Length or the bytes received pass it.
  std::size_t max_body_bytes = 0;
  // The whole request, redirects included, ends after this long (0: the client's total_timeout).
  std::chrono::milliseconds total_timeout{0};
};

struct HttpClientResponse {
  long status = 0;
  std::string url;     // final address after redirects, without user name or password
  HeaderList headers;  // headers of the final response, in arrival order, raw value bytes (trimmed)
  std::string body;    // the whole body
};

// The final response (whatever its status), or the client's error description: an invalid request,
// a refusal of the client's bounds, or libcurl's text of a network failure.
using HttpClientResult = Result<HttpClientResponse>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  using Done = std::function<void(HttpClientResult)>;
  // Starts one request; `done` runs exactly once, on a thread of the client.
  virtual void send(HttpClientRequest request, Done done) = 0;
};

struct CurlClientOptions {
  std::string user_agent = "VELMORAN-Radio-Desktop";
  // An extra PEM file of trusted certificate authorities, trusted besides the system's (tests).
  std::string extra_ca_file;
  // A PEM certificate trusted for requests to `trusted_host` alone, besides the system's
  // authorities (the loopback test and demo servers). A server certificate works as it is.
  std::string trusted_host;
  std::string trusted_host_cert_file;
  // A request fails when no byte of its response has arrived for this long (counted from the start
  // of the request, and again from every byte received). Zero: never.
  std::chrono::milliseconds idle_timeout{60000};
  // Open connections at most; further requests wait in the client's queue.
  long max_connections = 32;
  // Open connections to one host (name and port) at most, so that a slow host cannot hold every
  // connection: requests to another host always find one.
  long max_host_connections = 6;
  // Bounds of every request that names none of its own.
  std::size_t max_body_bytes = std::size_t{64} * 1024 * 1024;
  std::chrono::milliseconds total_timeout{120000};
  // Requests at most in the client (running and queued); beyond that send() fails at once.
  std::size_t max_requests = 512;
  long max_redirects = 10;
  // The proxy for an address, as the desktop's settings name it: "" for none, else an address
  // libcurl understands ("http://host:port", "socks5://host:port"). Asked on the client's thread
  // for every request whose scheme the environment (http_proxy, https_proxy, all_proxy) gives no
  // proxy; the environment wins.
  std::function<std::string(const std::string& url)> proxy_for;
};

// Counters of a client, for tests and measurements.
struct HttpClientStats {
  std::size_t in_flight = 0;  // requests accepted and not yet answered
  std::size_t started = 0;    // requests ever accepted
  std::size_t timed_out = 0;  // requests ended by the idle rule or the total deadline
  std::size_t too_large = 0;  // requests ended because the answer passed its size bound
  std::size_t refused = 0;    // requests refused because max_requests were in flight
};

class CurlHttpClient : public HttpClient {
 public:
  // Throws std::runtime_error with the reason when libcurl or the transfer thread cannot be set up.
  explicit CurlHttpClient(CurlClientOptions options = {});
  ~CurlHttpClient() override;  // fails requests still in flight with "client shut down"
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  void send(HttpClientRequest request, Done done) override;
  HttpClientStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmoran
