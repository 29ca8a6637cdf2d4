/*
 * Checks and orders dotted version numbers without converting them to integers. A version is cut
 * into views of its digit runs, which point into the caller's text, and the first pair of runs
 * that differs decides the order.
 */
#include "version.h"

#include <algorithm>
#include <vector>

namespace velmoran {
namespace {

constexpr std::size_t kMaxVersionLength = 64;

// Splits into digit runs; nothing when the text is not "digits(.digits)*".
std::optional<std::vector<std::string_view>> split_parts(std::string_view v) {
  if (v.empty() || v.size() > kMaxVersionLength) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Goes one step past the end so that the last part is closed like the others: "2.11" yields "2"
  // at i = 1 and "11" at i = 4.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '.') {
      if (i == start) return std::nullopt;  // empty part: "1..2", ".1", "1."
      parts.push_back(v.substr(start, i - start));
      start = i + 1;
    } else if (v[i] < '0' || v[i] > '9') {
      return std::nullopt;
    }
  }
  return parts;
}

// Keeps the last digit, so "000" becomes "0" and not an empty run.
std::string_view strip_zeros(std::string_view p) {
  while (p.size() > 1 && p.front() == '0') p.remove_prefix(1);
  return p;
}

// Numeric comparison of two digit runs of any length (no overflow).
int compare_part(std::string_view a, std::string_view b) {
  a = strip_zeros(a);
  b = strip_zeros(b);
  // Without leading zeros the longer run is the larger number, so "10" beats "9"; at equal length,
  // text order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

bool is_valid_version(std::string_view version) { return split_parts(version).has_value(); }

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto pa = split_parts(a);
  auto pb = split_parts(b);
  if (!pa || !pb) return std::nullopt;
  std::size_t n = std::max(pa->size(), pb->size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view x = i < pa->size() ? (*pa)[i] : std::string_view("0");
    std::string_view y = i < pb->size() ? (*pb)[i] : std::string_view("0");
    if (int c = compare_part(x, y); c != 0) return c;
  }
  return 0;
}

}  // namespace velmoran
