/*
 * Both helpers use binary mode, so bytes round-trip unchanged, and neither reports a stream
 * failure: a path that cannot be opened reads back as an empty string.
 */
#pragma once
// Whole-file reading and writing for the tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace velmoran::test_files {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, std::string_view content) {
  // Truncation drops a longer old content completely.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace velmoran::test_files
