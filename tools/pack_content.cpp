// Build-time packer of the built-in content.
//
//   pack_content <www dir> <list file> <blob out> <index.cpp out> <blob.S out>
//
// Reads every file named in the list (paths relative to the www dir, one per line), compresses
// each with brotli and writes
//   - the blob: the compressed streams one after another,
//   - the index: a C++ source with one sorted row per path (offset, stored size, raw size,
//     content type), aliases included, pointing into the blob,
//   - an assembler source that embeds the blob with .incbin.
// Fails when a file cannot be read, when a path is unusable, or when an alias collides with a
// file of the same path.

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "content.h"

namespace {

// Extra paths that serve the same stored bytes as an existing file: alias -> file.
const std::pair<const char*, const char*> kAliases[] = {
    {"/assets/velmranradio_icon@4x.webp", "/assets/icon.webp"},
    {"/assets/velmranradio_final@4x.webp", "/assets/logo.webp"},
    {"/sounds/VELMORAN Jingle1.mp3", "/sounds/velmoran/jingle1.mp3"},
};

struct File {
  std::string path;  // with leading '/'
  std::string raw;
  std::string stored;
  std::uint64_t offset = 0;
};

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + name);
  return buffer.str();
}

void write_file(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + name);
}

bool is_text(std::string_view mime) {
  return mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml";
}

// Pictures, sound and video arrive compressed by their own formats: quality 11 would take them
// from 0.1 s to about 12 s of CPU per pack for about 1 % less storage, so they get a fast setting.
bool is_precompressed(std::string_view mime) {
  return mime == "image/webp" || mime == "image/jpeg" || mime == "audio/mpeg" || mime == "video/mp4";
}

std::string compress(const std::string& raw, std::string_view mime) {
  const BrotliEncoderMode mode = is_text(mime)        ? BROTLI_MODE_TEXT
                                 : mime == "font/ttf" ? BROTLI_MODE_FONT
                                                      : BROTLI_MODE_GENERIC;
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()), '\0');
  if (out.empty()) out.resize(raw.size() + 1024);
  std::size_t size = out.size();
  const int quality = is_precompressed(mime) ? 5 : BROTLI_MAX_QUALITY;
  if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, mode, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed");
  }
  out.resize(size);
  return out;
}

// A path as a C string literal; octal escapes for anything not plainly printable.
std::string c_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      const char octal[] = "01234567";
      out += '\\';
      out += octal[c >> 6];
      out += octal[(c >> 3) & 7];
      out += octal[c & 7];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string asm_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A listed path is used as it stands: relative, '/'-separated, no empty, "." or ".." segments.
void check_relative_path(const std::string& rel) {
  if (rel.empty() || rel.front() == '/' || rel.back() == '/' || rel.find('\\') != std::string::npos ||
      rel.find('\0') != std::string::npos) {
    throw std::runtime_error("unusable path in the list: '" + rel + "'");
  }
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const auto segment = rel.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") {
      throw std::runtime_error("unusable path in the list: '" + rel + "'");
    }
    start = end + 1;
  }
}

int run(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: pack_content <www dir> <list file> <blob out> <index.cpp out> <blob.S out>\n";
    return 2;
  }
  const std::string root = argv[1];
  const auto started = std::chrono::steady_clock::now();

  std::vector<File> files;
  {
    std::istringstream list(read_file(argv[2]));
    std::string rel;
    while (std::getline(list, rel)) {
      if (rel.empty()) continue;
      check_relative_path(rel);
      std::string path = "/" + rel;
      std::string raw = read_file(root + path);
      files.push_back({std::move(path), std::move(raw), {}, 0});
    }
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i].path == files[i - 1].path) throw std::runtime_error("listed twice: " + files[i].path);
  }

  // Compress the largest files first on two workers.
  std::vector<File*> order;
  order.reserve(files.size());
  for (auto& f : files) order.push_back(&f);
  std::sort(order.begin(), order.end(), [](File* a, File* b) { return a->raw.size() > b->raw.size(); });
  std::atomic<std::size_t> next{0};
  std::exception_ptr failures[2];
  auto work = [&](std::exception_ptr& failure) {
    try {
      for (std::size_t i; (i = next++) < order.size();) {
        order[i]->stored = compress(order[i]->raw, velmoran::content::table::content_type(order[i]->path));
      }
    } catch (...) {
      failure = std::current_exception();
      next = order.size();
    }
  };
  std::thread helper(work, std::ref(failures[1]));
  work(failures[0]);
  helper.join();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  std::string blob;
  std::uint64_t raw_total = 0;
  std::map<std::string, const File*> by_path;
  for (auto& f : files) {
    f.offset = blob.size();
    blob += f.stored;
    raw_total += f.raw.size();
    if (f.raw.size() > UINT32_MAX || f.stored.size() > UINT32_MAX) {
      throw std::runtime_error("file too large: " + f.path);
    }
    by_path[f.path] = &f;
  }

  struct Row {
    std::string path;
    const File* file;
  };
  std::vector<Row> rows;
  rows.reserve(files.size() + std::size(kAliases));
  for (const auto& f : files) rows.push_back({f.path, &f});
  for (const auto& [alias, target] : kAliases) {
    if (by_path.count(alias)) {
      throw std::runtime_error(std::string("alias collides with a file of the web application: ") + alias);
    }
    const auto it = by_path.find(target);
    if (it == by_path.end()) throw std::runtime_error(std::string("alias target missing: ") + target);
    rows.push_back({alias, it->second});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.path < b.path; });

  std::ostringstream index;
  index << "// Generated by pack_content from the www folder. Do not edit.\n"
        << "#include \"content.h\"\n\n"
        << "namespace velmoran::content::table {\n\n"
        << "extern const Row kRows[] = {\n";
  for (const auto& row : rows) {
    const auto mime = velmoran::content::table::content_type(row.path);
    index << "    {" << c_literal(row.path) << ", " << row.path.size() << ", " << c_literal(mime) << ", " << mime.size()
          << ", " << row.file->offset << "u, " << row.file->stored.size() << "u, " << row.file->raw.size() << "u},\n";
  }
  index << "};\n\n"
        << "extern const std::size_t kRowCount = " << rows.size() << ";\n\n"
        << "}  // namespace velmoran::content::table\n";

  std::ostringstream embed;
  embed << "/* Generated by pack_content: the stored content bytes. */\n"
        << "    .section .rodata.velmoran_content, \"a\"\n"
        << "    .balign 16\n"
        << "    .globl velmoran_content_blob\n"
        << "    .type velmoran_content_blob, @object\n"
        << "velmoran_content_blob:\n"
        << "    .incbin " << asm_string(argv[3]) << "\n"
        << "    .size velmoran_content_blob, . - velmoran_content_blob\n"
        << "    .globl velmoran_content_blob_end\n"
        << "    .type velmoran_content_blob_end, @object\n"
        << "velmoran_content_blob_end:\n"
        << "    .byte 0\n"
        << "    .section .note.GNU-stack, \"\", @progbits\n";

  write_file(argv[3], blob);
  write_file(argv[4], index.str());
  write_file(argv[5], embed.str());

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("pack_content: %zu entries (%zu files, %zu aliases), %llu bytes raw, %zu bytes stored, %.1f s\n",
              rows.size(), files.size(), rows.size() - files.size(), static_cast<unsigned long long>(raw_total),
              blob.size(), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pack_content: " << e.what() << "\n";
    return 1;
  }
}
