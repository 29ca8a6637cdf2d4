/*
 * Wraps libcurl's URL parser to split, strip and compare addresses. Each function parses its text
 * into a fresh UrlHandle, reads or clears parts and copies the results into strings, so nothing is
 * shared between calls.
 */
#include "http_url.h"

#include <curl/curl.h>

namespace velmoran {
namespace {

// Owns one parser handle. Copying is disabled because two owners would free the same handle.
struct UrlHandle {
  CURLU* u = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(u); }
  CURLUcode set(const std::string& url, unsigned flags = 0) const {
    return u ? curl_url_set(u, CURLUPART_URL, url.c_str(), flags) : CURLUE_OUT_OF_MEMORY;
  }
  void drop_credentials() const {
    // Setting a part to null removes it from the parsed address.
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
  }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    // libcurl allocated this text, so it must be released with curl_free once it has been copied.
    curl_free(out);
    return s;
  }
};

}  // namespace

Result<RequestAddress> read_request_address(const std::string& url) {
  UrlHandle h;
  if (!h.u) return fail("out of memory");
  // The flag lets the parser accept schemes libcurl does not support, so that the check below can
  // name the scheme in its message.
  if (const CURLUcode rc = h.set(url, CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  RequestAddress a;
  a.scheme = h.get(CURLUPART_SCHEME).value_or("");
  if (a.scheme != "http" && a.scheme != "https") return fail("invalid URL: unsupported scheme " + a.scheme);
  if (auto user = h.get(CURLUPART_USER, CURLU_URLDECODE)) {
    a.user = std::move(user);
    a.password = h.get(CURLUPART_PASSWORD, CURLU_URLDECODE);
  } else if (auto password = h.get(CURLUPART_PASSWORD, CURLU_URLDECODE)) {
    a.user = "";
    a.password = std::move(password);
  }
  a.host = h.get(CURLUPART_HOST).value_or("");
  // The credentials must be read before this step, and the URL after it, or a.url would still
  // contain them.
  h.drop_credentials();
  auto plain = h.get(CURLUPART_URL);
  if (!plain) return fail("invalid URL");
  a.url = std::move(*plain);
  return a;
}

std::string without_credentials(const std::string& url) {
  UrlHandle h;
  if (h.set(url) != CURLUE_OK) return url;
  h.drop_credentials();
  return h.get(CURLUPART_URL).value_or(url);
}

std::string origin_of(const std::string& url) {
  UrlHandle h;
  if (h.set(url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return url;
  return h.get(CURLUPART_SCHEME).value_or("") + "://" + h.get(CURLUPART_HOST).value_or("") + ":" +
         h.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

}  // namespace velmoran
