#include "log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace velmoran {
void log_line(std::string_view text) {
  static std::mutex mu;
  std::string line(text);
  line.push_back('\n');
  std::lock_guard lock(mu);
  // A log line that cannot be written has nowhere else to go.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}
}  // namespace velmoran
