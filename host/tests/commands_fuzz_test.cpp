// Seeded random inputs through the command decoders: every input gets exactly one reply that the
// page can receive, and nothing crashes or hangs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/fuzz_commands.h"
#include "test_files.h"

namespace velmoran {
namespace {

// The fuzz target's seeds, by file name: "<command>" or "<command>-<variant>" for a command's seeds.
std::map<std::string, std::string> corpus() {
  std::map<std::string, std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(VELMORAN_SOURCE_DIR "/host/fuzz/corpus")) {
    seeds[entry.path().filename().string()] = test_files::read_file(entry.path());
  }
  return seeds;
}

TEST(CommandsFuzz, EveryCommandHasASeedThatRunsIt) {
  const auto seeds = corpus();
  for (const std::string& command : fuzz::fuzz_commands()) {
    if (command.empty()) continue;
    int own = 0;
    for (const auto& [name, bytes] : seeds) {
      if (name != command && name.rfind(command + "-", 0) != 0) continue;
      ++own;
      ASSERT_FALSE(bytes.empty()) << name;
      EXPECT_EQ(fuzz::command_for(static_cast<std::uint8_t>(bytes[0])), command)
          << "seed " << name << " starts with the byte of another command";
    }
    EXPECT_GT(own, 0) << "no seed in host/fuzz/corpus/ for " << command;
  }
}

TEST(CommandsFuzz, RandomInputsNeverCrash) {
  // The fuzz target's seeds without their command byte: well-formed argument records to mutate, so
  // that random changes reach the deeper decoding steps.
  std::vector<std::string> records;
  for (const auto& [name, bytes] : corpus()) records.push_back(bytes.substr(1));
  ASSERT_FALSE(records.empty());
  fuzz::Env env;
  std::mt19937 rng(0x5eed2026);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a fixed seed, so that a failure repeats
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
      input += records[rng() % records.size()];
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
