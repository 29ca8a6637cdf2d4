// Seeded random inputs through the command decoders: every input gets exactly one reply that the
// page can receive, and nothing crashes or hangs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "../fuzz/fuzz_commands.h"

namespace velmoran {
namespace {

// Well-formed argument records to mutate, so that random changes reach the deeper decoding steps.
const char* const kSeeds[] = {
    R"({"req":{"url":"http://127.0.0.1/x","method":"post","headers":{"Content-Type":"application/json"},"data":{"b":1,"a":[1,2]}}})",
    R"({"req":{"url":"https://u:p@h.example/p?q=1#f","responseType":"blob","data":"text"}})",
    R"({"req":{"url":"http://h/","headers":null,"data":null,"method":null,"responseType":null}})",
    R"({"key":"vm_station","value":"fm-1"})",
    R"({"key":"vm_liked","value":"[\"a\",\"b\"]"})",
    R"({"meta":{"title":"T","artist":"A","album":"B","cover":"https://c.example/c.png"}})",
    R"({"state":"playing"})",
    R"({})",
    R"([1,2,{"a":null}])",
};

TEST(CommandsFuzz, RandomInputsNeverCrash) {
  fuzz::Env env;
  std::mt19937 rng(0x5eed2026);
  std::uniform_int_distribution<int> byte(0, 255);
  constexpr int kInputs = 20000;
  std::string input;
  // open_main_window logs a line per call; keep thousands of them out of the test output.
  const int saved_stderr = dup(2);
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(devnull, 2);
  for (int i = 0; i < kInputs; ++i) {
    input.clear();
    input += static_cast<char>(byte(rng));
    if (i % 2 == 0) {
      // A seed record with a few random byte changes, insertions or cuts.
      input += kSeeds[rng() % std::size(kSeeds)];
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && input.size() > 1; ++e) {
        const std::size_t at = 1 + rng() % (input.size() - 1);
        switch (rng() % 3) {
          case 0: input[at] = static_cast<char>(byte(rng)); break;
          case 1: input.insert(at, 1, static_cast<char>(byte(rng))); break;
          default: input.erase(at, 1 + rng() % 8); break;
        }
      }
    } else {
      const std::size_t len = rng() % 64;
      for (std::size_t k = 0; k < len; ++k) input += static_cast<char>(byte(rng));
    }
    fuzz::run_one(env, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  dup2(saved_stderr, 2);
  close(saved_stderr);
  close(devnull);
}

}  // namespace
}  // namespace velmoran
