#pragma once
// The built-in content: every file of the web application, brotli-compressed into the
// executable at build time and served to the web views from the app://localhost/ origin.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::content {

struct Entry {
  std::string_view path;
  std::string_view mime;
};

struct Served {
  std::string body;
  std::string_view mime;
};

// uri_path: the path part of an app://localhost/... request as WebKit gives it (may be
// percent-encoded; may carry no leading slash). Returns nullopt for anything not in the table:
// unknown paths, "..", "." segments, encoded slashes/backslashes/NULs, invalid %-escapes.
// Never touches the file system.
std::optional<Served> serve(std::string_view uri_path);

// Content type by file extension (the table below).
std::string_view mime_for(std::string_view path);

// Every path in the table (aliases included), sorted.
std::vector<Entry> entries();

namespace table {
// The content types by file extension; also used by the build-time packer, so the index and the
// server agree.
constexpr std::string_view content_type(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  constexpr Type kTypes[] = {
      {".html", "text/html"},    {".css", "text/css"},    {".js", "text/javascript"}, {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".webp", "image/webp"}, {".jpg", "image/jpeg"},     {".ttf", "font/ttf"},
      {".mp3", "audio/mpeg"},    {".mp4", "video/mp4"},
  };
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    const auto extension = name.substr(dot);
    for (const auto& type : kTypes) {
      if (type.extension == extension) return type.mime;
    }
  }
  return "application/octet-stream";
}

// One row of the generated index. Rows are sorted by path (byte order); an alias row points at
// the same stored bytes as the file it stands for.
struct Row {
  const char* path;
  std::uint32_t path_size;
  const char* mime;
  std::uint32_t mime_size;
  std::uint64_t offset;       // into blob
  std::uint32_t stored_size;  // brotli stream
  std::uint32_t raw_size;     // bytes served
};

// Defined by the generated index and blob (the velmoran_content library).
extern const Row kRows[];
extern const std::size_t kRowCount;
}  // namespace table

}  // namespace velmoran::content

// The stored bytes, embedded by the assembler.
extern "C" const unsigned char velmoran_content_blob[];
extern "C" const unsigned char velmoran_content_blob_end[];
