/*
 * Serves files from a Brotli-compressed blob through a table of paths. A request path is decoded
 * and checked by normalise, looked up by binary search, and its row then locates the compressed
 * bytes to unpack. A path that is refused or unknown gives an empty result silently, while a row
 * that does not fit the blob or fails to decode is also logged.
 */
#include "content.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "log.h"

namespace velmoran::content {
namespace {

// Longest request path considered; every path in the table is far shorter.
constexpr std::size_t kMaxPath = 1024;

std::string_view row_path(const table::Row& row) { return {row.path, row.path_size}; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %-escapes into out with a leading '/'. Fails on malformed escapes, on slashes,
// backslashes or NULs that arrive encoded, on raw backslashes and NULs, on "." and ".."
// segments and on paths longer than the buffer.
std::optional<std::string_view> normalise(std::string_view uri_path, std::array<char, kMaxPath>& out) {
  std::size_t n = 0;
  auto put = [&](char c) {
    if (n == out.size()) return false;
    out[n++] = c;
    return true;
  };
  if (uri_path.empty() || uri_path.front() != '/') {
    if (!put('/')) return std::nullopt;
  }
  for (std::size_t i = 0; i < uri_path.size(); ++i) {
    char c = uri_path[i];
    if (c == '%') {
      // Both hex digits must exist: "/a%2" fails here, while "/%41" becomes "/A".
      if (i + 2 >= uri_path.size()) return std::nullopt;
      const int hi = hex_value(uri_path[i + 1]);
      const int lo = hex_value(uri_path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Decoding happens once: "%2541" yields the text "%41", not "A".
      c = static_cast<char>(hi * 16 + lo);
      // An encoded slash would otherwise create a segment boundary that the raw path did not show.
      if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
      i += 2;
    } else if (c == '\\' || c == '\0') {
      return std::nullopt;
    }
    if (!put(c)) return std::nullopt;
  }
  const std::string_view path(out.data(), n);
  // Segments between slashes; "." and ".." name no file of the table.
  std::size_t start = 1;
  // Runs on the decoded text, so "%2e%2e" is caught as "..". Starting at 1 skips the leading
  // slash; empty segments pass and are left to the lookup.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return path;
}

const table::Row* find(std::string_view path) {
  const table::Row* begin = table::kRows;
  const table::Row* end = table::kRows + table::kRowCount;
  // The binary search needs kRows sorted by path in ascending byte order; a row out of place might
  // not be found.
  const auto* it =
      std::lower_bound(begin, end, path, [](const table::Row& row, std::string_view p) { return row_path(row) < p; });
  if (it == end || row_path(*it) != path) return nullptr;
  return it;
}

}  // namespace

std::string_view mime_for(std::string_view path) { return table::content_type(path); }

std::optional<Served> serve(std::string_view uri_path) {
  // `path` is a view into this buffer, so the buffer has to outlive its last use below.
  std::array<char, kMaxPath> buffer;
  const auto path = normalise(uri_path, buffer);
  if (!path) return std::nullopt;
  const table::Row* row = find(*path);
  if (!row) return std::nullopt;

  const auto blob_size = static_cast<std::uint64_t>(velmoran_content_blob_end - velmoran_content_blob);
  // Subtracting after the first test avoids an overflowing sum. With a blob of 100, offset 90 and
  // size 20, 20 exceeds the remaining 10 and the row is refused.
  if (row->offset > blob_size || row->stored_size > blob_size - row->offset) {
    log_line("[content] entry outside the stored data: " + std::string(*path));
    return std::nullopt;
  }
  Served served{std::string(row->raw_size, '\0'), std::string_view(row->mime, row->mime_size)};
  // Passes the room available in `body` to the decoder and comes back as the number of bytes
  // written.
  std::size_t decoded = row->raw_size;
  const auto result = BrotliDecoderDecompress(row->stored_size, velmoran_content_blob + row->offset, &decoded,
                                              reinterpret_cast<std::uint8_t*>(served.body.data()));
  // Output shorter than raw_size is refused too, as the body would end in leftover NULs.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != row->raw_size) {
    log_line("[content] damaged entry: " + std::string(*path));
    return std::nullopt;
  }
  return served;
}

// Lists the table in its own order without decompressing a body.
std::vector<Entry> entries() {
  std::vector<Entry> all;
  all.reserve(table::kRowCount);
  for (std::size_t i = 0; i < table::kRowCount; ++i) {
    const auto& row = table::kRows[i];
    all.push_back({row_path(row), std::string_view(row.mime, row.mime_size)});
  }
  return all;
}

}  // namespace velmoran::content
