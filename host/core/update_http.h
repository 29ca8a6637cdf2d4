#pragma once
#include <atomic>
#include <chrono>
#include <string>

#include "update.h"

namespace velmoran::update {

struct HttpLimits {
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds total_timeout{1800};
  long low_speed_bytes_per_second = 1024;     // abort when slower than this ...
  std::chrono::seconds low_speed_time{60};    // ... for this long
  const std::atomic<bool>* cancel = nullptr;  // when set to true, the request ends at once with an error
};

// A GET over libcurl for the update task: https only (redirects too), certificates and host
// names verified, user agent "VELMORAN-Radio-Desktop", the body bounded by `max_bytes` and the
// request by `limits`. When the environment variable VELMORAN_TEST_CA_FILE names a file, that
// CA bundle is trusted instead of the system's (tests only).
HttpResult curl_get(const std::string& url, const std::string& accept, std::size_t max_bytes,
                    const HttpLimits& limits = {});

}  // namespace velmoran::update
