/*
 * Checks the content table built into the program against the www/ folder it comes from. Paths
 * written out by hand here must be served, and the table must match the shipping files on disk,
 * plus the aliases, byte for byte. Other tests cover content types, file signatures and the path
 * forms that serve() accepts or refuses. The last two run outside tools, ffprobe and pack_content,
 * and skip themselves when the tool isn't there.
 */
#include "content.h"

#include <gtest/gtest.h>

#include "test_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velmoran::content::entries;
using velmoran::content::mime_for;
using velmoran::content::serve;

namespace {

using velmoran::test_files::read_file;

// Source files are read from here at test time, so the tests need the source tree that the program
// was built from.
const fs::path kWww = fs::path(VELMORAN_SOURCE_DIR) / "www";

// Maps an extra path to the path whose file it shares. The left-hand paths have no file of their
// own under www/.
const std::map<std::string, std::string> kAliases = {
    {"/assets/velmranradio_icon@4x.webp", "/assets/icon.webp"},
    {"/assets/velmranradio_final@4x.webp", "/assets/logo.webp"},
    {"/sounds/VELMORAN Jingle1.mp3", "/sounds/velmoran/jingle1.mp3"},
};

// The AM clip codes per episode folder, in clip-table order.
const std::map<std::string, std::vector<std::string>> kClipCodes = {
    {"a1", {"4bcfc339", "31831446", "96e97fc9", "a41b5997", "c26224f8", "8ae8a200", "a75955d6"}},
    {"a2", {"f9cbcd77", "3ffddc40", "7c05dfbc", "97ad9c42", "97a1a73a", "f5f7d399"}},
    {"a3",
     {"184cb6ab", "fa21c9d8", "cbdbe1d6", "dfe36db3", "82ff6f89", "42568916", "95fd54bd", "06098ec9", "59a71e2b"}},
    {"a4", {"1683b378", "6484bbd2", "2bf52b84"}},
};

// Written out by hand and not derived from the table, so a page or script that drops out of the
// table is noticed.
const std::vector<std::string> kPagesAndScripts = {
    "/index.html",
    "/mini.html",
    "/styles.css",
    "/app.js",
    "/js/Config.js",
    "/js/Utils.js",
    "/js/Settings.js",
    "/js/QuickStart.js",
    "/js/ImageCache.js",
    "/js/api/MusicClient.js",
    "/js/MediaProvider.js",
    "/js/api/AzuraClient.js",
    "/js/DataManager.js",
    "/js/Likes.js",
    "/js/StatusMonitor.js",
    "/js/AppBootstrapper.js",
    "/js/channels/Channel.js",
    "/js/channels/RadioChannel.js",
    "/js/channels/ChannelHub.js",
    "/js/RadioPlayer.js",
    "/js/Equalizer.js",
    "/js/MediaControls.js",
    "/js/channels/VideoChannel.js",
    "/js/channels/amclips.js",
    "/js/channels/amband.js",
    "/js/Tuner.js",
    "/js/UIManager.js",
    "/js/MediaAreaUI.js",
};

// Lists 77 paths: 7 fonts, 9 single files and aliases, 7 icons, and for the 25 clips a video and a
// still each, plus 4 posters.
std::vector<std::string> media_paths() {
  std::vector<std::string> paths;
  for (const char* weight : {"Light", "Book", "Medium", "Demi", "Bold", "ExtraBold", "Heavy"}) {
    paths.push_back(std::string("/assets/fonts/FuturaCyrillic") + weight + ".ttf");
  }
  for (const char* p : {"/assets/icon.webp", "/assets/velmranradio_icon@4x.webp", "/assets/logo.webp",
                        "/assets/velmranradio_final@4x.webp", "/assets/pimbo_logo.svg", "/assets/velmoran_logo@4x.webp",
                        "/manifest.json", "/sounds/velmoran/jingle1.mp3", "/sounds/VELMORAN Jingle1.mp3"}) {
    paths.emplace_back(p);
  }
  for (int size : {48, 72, 96, 128, 192, 256, 512}) {
    paths.push_back("/assets/icons/icon-" + std::to_string(size) + ".webp");
  }
  for (const auto& [dir, codes] : kClipCodes) {
    const std::string folder = "/am/" + dir + "/";
    paths.push_back(folder + "poster.jpg");
    for (const auto& code : codes) {
      paths.push_back(std::string(folder).append(code).append(".mp4"));
      paths.push_back(std::string(folder).append(code).append(".jpg"));
    }
  }
  return paths;
}

// What ships: everything under www/ except tests, dot files, notes and node files.
bool ships(const fs::path& relative) {
  // The path is relative to www/ with forward slashes, so "tests/" excludes just the top-level
  // folder, while the names checked below are excluded at any depth.
  const std::string rel = relative.generic_string();
  if (rel.starts_with("tests/") || rel.ends_with(".md")) return false;
  // Going through the path part by part also drops a file inside a dot folder, such as
  // "js/.cache/a.js".
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.starts_with(".") || name == "node_modules" || name == "package.json" || name == "package-lock.json") {
      return false;
    }
  }
  return true;
}

bool has_ffprobe() {
  return std::system("command -v ffprobe >/dev/null 2>&1") == 0;  // NOLINT(cert-env33-c): a fixed test tool
}

// Returns what the command writes to standard output, and an empty string when it can't be
// started. The exit status is not passed on, so callers judge by the text.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {  // NOLINT(cert-env33-c): runs a fixed test tool
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

TEST(Content, ServesEveryListedPath) {
  std::vector<std::string> listed = kPagesAndScripts;
  const auto media = media_paths();
  listed.insert(listed.end(), media.begin(), media.end());
  std::printf("paths listed for the built-in content: %zu; entries in the table: %zu\n", listed.size(),
              entries().size());
  // A set drops repeats, so a smaller size means that a path was listed twice.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());

  for (const auto& path : kPagesAndScripts) EXPECT_TRUE(serve(path)) << path;
  for (const auto& path : media) EXPECT_TRUE(serve(path)) << path;
}

TEST(Content, ServedBytesEqualTheSourceFiles) {
  std::set<std::string> in_table;
  for (const auto& entry : entries()) {
    in_table.insert(std::string(entry.path));
    const auto alias = kAliases.find(std::string(entry.path));
    const std::string source = alias == kAliases.end() ? std::string(entry.path) : alias->second;
    const auto served = serve(entry.path);
    ASSERT_TRUE(served) << entry.path;
    // Without substr(1) the path would be absolute, and joining it would replace kWww instead of
    // extending it. EXPECT_TRUE on the comparison keeps a mismatch from printing whole binary
    // files.
    EXPECT_TRUE(served->body == read_file(kWww / source.substr(1))) << entry.path;
    EXPECT_EQ(served->mime, entry.mime) << entry.path;
    EXPECT_EQ(served->mime, mime_for(entry.path)) << entry.path;
  }

  // Every shipping file is in the table, nothing else is (besides the aliases).
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(kWww)) {
    if (!item.is_regular_file()) continue;
    const auto relative = fs::relative(item.path(), kWww);
    if (ships(relative)) on_disk.insert("/" + relative.generic_string());
  }
  // Aliases exist only in the table, so they are added by hand before the two sets are compared.
  // Equality then catches both a missing file and one that shouldn't ship.
  for (const auto& [alias, target] : kAliases) on_disk.insert(alias);
  EXPECT_EQ(in_table, on_disk);
}

TEST(Content, AliasesServeTheSameBytes) {
  for (const auto& [alias, target] : kAliases) {
    const auto a = serve(alias);
    const auto b = serve(target);
    ASSERT_TRUE(a && b) << alias;
    // Two empty bodies would also compare equal below.
    EXPECT_GT(a->body.size(), 0u);
    EXPECT_TRUE(a->body == b->body) << alias;
    EXPECT_EQ(a->mime, b->mime);
  }
  // The space in the jingle's alias arrives percent-encoded from the web view.
  const auto encoded = serve("/sounds/VELMORAN%20Jingle1.mp3");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->mime, "audio/mpeg");
}

TEST(Content, ContentTypesByExtension) {
  // The last rows fix the rule: only the ending after the last dot of the file name counts, and it
  // is case-sensitive. So a dot in a folder name ("/js.d/file"), a bare "/.js" and "/x.JS" all
  // fall back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/styles.css", "text/css"},
      {"/js/channels/amclips.js", "text/javascript"},
      {"/manifest.json", "application/json"},
      {"/assets/pimbo_logo.svg", "image/svg+xml"},
      {"/assets/icon.webp", "image/webp"},
      {"/am/a1/poster.jpg", "image/jpeg"},
      {"/assets/fonts/FuturaCyrillicBook.ttf", "font/ttf"},
      {"/sounds/VELMORAN Jingle1.mp3", "audio/mpeg"},
      {"/am/a4/1683b378.mp4", "video/mp4"},
      {"/assets/fonts/OFL.txt", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
      {"/js.d/file", "application/octet-stream"},
      {"/.js", "application/octet-stream"},
      {"/x.JS", "application/octet-stream"},
      {"/x.js.map", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_for(path), mime) << path;
}

TEST(Content, StoredFilesAreWhatTheirTypeSays) {
  for (const auto& entry : entries()) {
    const auto served = serve(entry.path);
    ASSERT_TRUE(served);
    const std::string& b = served->body;
    // Types without a branch below, such as HTML or JSON, have no signature to check and pass.
    const std::string_view mime = entry.mime;
    if (mime == "image/webp") {
      // Bytes 4 to 7 between the two markers hold the RIFF size, which differs per file and is
      // skipped.
      EXPECT_TRUE(b.size() > 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) << entry.path;
    } else if (mime == "image/jpeg") {
      EXPECT_TRUE(b.size() > 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0) << entry.path;
    } else if (mime == "font/ttf") {  // TrueType outlines, not CFF
      // The length 4 is needed because the signature starts with a zero byte, at which a plain
      // literal would end.
      EXPECT_TRUE(b.size() > 4 && b.compare(0, 4, std::string("\0\1\0\0", 4)) == 0) << entry.path;
    } else if (mime == "video/mp4") {
      // An MP4 file starts with a four-byte box size, so the type name comes at offset 4.
      EXPECT_TRUE(b.size() > 8 && b.compare(4, 4, "ftyp") == 0) << entry.path;
    } else if (mime == "audio/mpeg") {
      // Without an ID3 tag the file must open with an MPEG frame sync, eleven set bits: 0xFF, then
      // a byte whose top three bits are set, as in 0xFB & 0xE0 = 0xE0. The casts matter because a
      // signed char holding 0xFF would compare as -1.
      EXPECT_TRUE(b.size() > 3 && (b.compare(0, 3, "ID3") == 0 || (static_cast<unsigned char>(b[0]) == 0xFF &&
                                                                   (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0)))
          << entry.path;
    }
  }
}

TEST(Content, EveryClipHasVideoAndStill) {
  for (const auto& [dir, codes] : kClipCodes) {
    std::size_t in_folder = 0;
    for (const auto& entry : entries()) {
      if (entry.path.starts_with("/am/" + dir + "/")) ++in_folder;
    }
    // For a1 this is 7 * 2 + 1 = 15, so a stray file in the folder fails as well as a missing one.
    EXPECT_EQ(in_folder, codes.size() * 2 + 1) << dir;  // clips, stills, poster
    for (const auto& code : codes) {
      const std::string stem = std::string("am/").append(dir).append("/").append(code);  // as the page addresses it
      const auto clip = serve(stem + ".mp4");
      const auto still = serve(stem + ".jpg");
      ASSERT_TRUE(clip && still) << dir << "/" << code;
      EXPECT_EQ(clip->mime, "video/mp4");
      EXPECT_EQ(still->mime, "image/jpeg");
    }
  }
}

TEST(Content, RefusesPathsOutsideTheTable) {
  const std::string long_path = "/" + std::string(5000, 'a');
  // The length 12 covers the 11 characters of "/index.html" and the zero byte. Without it the
  // string would end early and name a page that is served.
  const std::string with_nul = std::string("/index.html\0", 12);
  // Several cases would name a real entry if they were tidied up, so serve() must refuse them
  // instead of normalising: dot segments, doubled or trailing slashes, encoded slashes, other
  // letter case and a query. Escapes that are cut short or not hexadecimal are refused too.
  const std::string cases[] = {
      "",
      "/",
      "/nothing.html",
      "/tests/helpers/page.js",
      "../CMakeLists.txt",
      "/../CMakeLists.txt",
      "/js/../index.html",
      "/./index.html",
      "/assets/./icon.webp",
      "/assets/icon.webp/",
      "//assets/icon.webp",
      "%2e%2e/x",
      "/%2e%2e/CMakeLists.txt",
      "/%2E/index.html",
      "/assets/%2e",
      "js%2fConfig.js",
      "/assets%2Ficon.webp",
      "%2Fassets/icon.webp",
      "/assets%5cicon.webp",
      "/assets\\icon.webp",
      "%00",
      "/index.html%00",
      with_nul,
      "%zz",
      "/index.html%",
      "/index.html%4",
      "/index.html%g0",
      "/INDEX.HTML",
      "/index.html?x=1",
      long_path,
  };
  for (const auto& path : cases) {
    EXPECT_FALSE(serve(path)) << "'" << path << "'";
  }
}

TEST(Content, AcceptsTheFormsTheWebViewSends) {
  const std::string reference = read_file(kWww / "assets/icon.webp");
  // The leading slash is optional, and escapes for ordinary characters are decoded: %2E inside a
  // name is a dot and %61 is the letter a. An encoded slash is refused, as the test above shows.
  for (const char* path : {"/assets/icon.webp", "assets/icon.webp", "/assets/icon%2Ewebp", "/%61ssets/icon.webp"}) {
    const auto served = serve(path);
    ASSERT_TRUE(served) << path;
    EXPECT_TRUE(served->body == reference) << path;
  }
}

TEST(Content, MediaDecodeAsH264AacAndMp3) {
  if (!has_ffprobe()) GTEST_SKIP() << "ffprobe not on PATH";
  const fs::path dir = fs::path(VELMORAN_BINARY_DIR) / "content_test_media";
  fs::create_directories(dir);
  auto probe = [&](const std::string& path, const std::string& name) {
    const auto served = serve(path);
    if (!served) return std::string("(not served)");
    const fs::path file = dir / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ffprobe opens it.
    std::ofstream(file, std::ios::binary) << served->body;
    return run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + shell_quote(file.string()));
  };
  const std::string clip = probe("/am/a2/97ad9c42.mp4", "clip.mp4");
  // The clip has a video and an audio stream, one line each, so the names are searched for. The
  // jingle is compared exactly, which also rules out a second stream.
  EXPECT_NE(clip.find("h264"), std::string::npos) << clip;
  EXPECT_NE(clip.find("aac"), std::string::npos) << clip;
  EXPECT_EQ(probe("/sounds/VELMORAN%20Jingle1.mp3", "jingle.mp3"), "mp3\n");
  fs::remove_all(dir);
}

// The packer itself, on a small fixture: an alias that collides with a real file stops the
// build; so does a listed path that climbs out of the folder.
TEST(ContentPacker, RefusesCollisionsAndBadPaths) {
  const fs::path packer = fs::path(VELMORAN_BINARY_DIR) / "pack_content";
  if (!fs::exists(packer)) GTEST_SKIP() << "pack_content not built";
  const fs::path dir = fs::path(VELMORAN_BINARY_DIR) / "content_test_packer";
  // Clears what an earlier run left behind if it stopped before its own clean-up.
  fs::remove_all(dir);
  const fs::path www = dir / "www";
  // The last file sits at an alias's path. It does no harm on disk, as the first pack() call
  // shows; the collision arises once the list names it.
  for (const char* file : {"assets/icon.webp", "assets/logo.webp", "sounds/velmoran/jingle1.mp3", "index.html",
                           "sounds/VELMORAN Jingle1.mp3"}) {
    fs::create_directories((www / file).parent_path());
    std::ofstream(www / file) << "bytes of " << file;
  }
  // Writes the list, runs the packer and returns the raw status, which is 0 only if the packer ran
  // and reported success.
  auto pack = [&](const std::string& list) {
    std::ofstream(dir / "files.txt") << list;
    const std::string out = (dir / "out").string();
    const std::string command = shell_quote(packer.string()) + " " + shell_quote(www.string()) + " " +
                                shell_quote((dir / "files.txt").string()) + " " + shell_quote(out + ".bin") + " " +
                                shell_quote(out + ".cpp") + " " + shell_quote(out + ".S") + " >/dev/null 2>&1";
    return std::system(command.c_str());  // NOLINT(cert-env33-c): runs a fixed test tool
  };
  const std::string base = "assets/icon.webp\nassets/logo.webp\nsounds/velmoran/jingle1.mp3\nindex.html\n";
  EXPECT_EQ(pack(base), 0);
  const std::string index = read_file(dir / "out.cpp");
  // The list didn't name this path, so the packer must have added the alias itself.
  EXPECT_NE(index.find("\"/sounds/VELMORAN Jingle1.mp3\""), std::string::npos);
  EXPECT_NE(read_file(dir / "out.S").find(".incbin"), std::string::npos);

  EXPECT_NE(pack(base + "sounds/VELMORAN Jingle1.mp3\n"), 0);
  // dir/files.txt does exist, so the refusal is due to the climbing path and not to a missing
  // file.
  EXPECT_NE(pack(base + "../files.txt\n"), 0);
  EXPECT_NE(pack(base + "assets/./icon.webp\n"), 0);
  EXPECT_NE(pack("index.html\n"), 0);  // alias targets missing
  fs::remove_all(dir);
}
