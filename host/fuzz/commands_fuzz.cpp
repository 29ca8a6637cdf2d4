// libFuzzer target: random bytes as page command names, argument records and HTTP answers.
#include "fuzz_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velmoran::fuzz::Env env;
  velmoran::fuzz::run_one(env, data, size);
  return 0;
}
