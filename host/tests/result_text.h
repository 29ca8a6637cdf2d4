#pragma once
// A result read as one text by the checks, so that the wrong side fails a check instead of
// ending the test program.
#include <string>

#include "result.h"

namespace velmoran::test_results {

// "" when `r` succeeded, else the reason it failed.
template <typename T>
std::string reason(const Result<T>& r) {
  return r ? std::string() : r.error();
}

}  // namespace velmoran::test_results
