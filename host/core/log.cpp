/*
 * Builds the line with its newline before taking the process-wide lock, then writes and flushes it
 * whole.
 */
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
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
}  // namespace velmoran
