#pragma once
// What a host command answers: one JSON value, or a rejection text with which the page's promise
// rejects.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

namespace velmoran {

struct Answer {
  nlohmann::json value;  // the answer
  std::string written;   // when not empty: the answer already written as page JSON (off the main thread)
};
using Reply = Result<Answer>;
using ReplyFn = std::function<void(Reply)>;

}  // namespace velmoran
