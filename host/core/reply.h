#pragma once
// What a host command answers: one JSON value, or a rejection text with which the page's promise
// rejects.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmoran {

struct Reply {
  bool ok = true;
  nlohmann::json value;  // the answer when ok
  std::string error;     // the rejection text when not ok
  std::string json;      // when not empty: the answer already written as page JSON (off the main thread)
};
using ReplyFn = std::function<void(Reply)>;

}  // namespace velmoran
