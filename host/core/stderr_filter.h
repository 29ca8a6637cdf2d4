#pragma once
// What reaches the terminal of the program's standard error, line by line: the program's own
// bracketed lines and whatever else anyone writes, except the known noise of the libraries and
// processes it runs, which is said once, in the program's words, or left out where the program
// says it already.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran {

class StderrFilter {
 public:
  // The lines to write for one line read (without its newline), in order.
  std::vector<std::string> take(std::string_view line);
  // The lines still held back when the input ends.
  std::vector<std::string> finish();

 private:
  std::set<size_t> said_;    // the rules whose line was said
  bool blank_held_ = false;  // GLib writes an empty line before some of its messages
};

}  // namespace velmoran
