// Signatures made by the real minisign tool, checked by our verifier and by a whole update round.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>
#include "base64.h"
#include "result_text.h"
#include "test_files.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "minisign.h"
#include "update.h"
#include "update_install.h"

namespace fs = std::filesystem;
using namespace velmoran;

namespace {

using velmoran::test_files::read_file;
using velmoran::test_files::write_file;
using velmoran::test_results::reason;

std::string b64(std::string_view bin) { return base64_encode(bin); }

// Splits at '\n' without adding an empty last element for a final line break: "a\nb\n" gives {"a",
// "b"}, while empty lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    // Without this break, npos + 1 would wrap to 0 and the loop would start over for ever.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Ends every line with '\n', so it restores a text split by lines_of when that text ended in a
// line break.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Replaces the key id (bytes 2..9 of the decoded line) of a key line or signature line.
std::string relabel(const std::string& b64_line, const minisign::KeyId& id) {
  // The result is dereferenced unchecked, so pass only lines that are valid Base64. Bytes 0 and 1
  // hold the algorithm and stay as they are, as does everything after the id.
  std::string raw = *minisign::base64_decode(b64_line);
  raw.replace(2, 8, reinterpret_cast<const char*>(id.data()), 8);
  return b64(raw);
}

bool have_minisign() {
  return std::system("minisign -v >/dev/null 2>&1") == 0;  // NOLINT(cert-env33-c): runs a fixed test tool
}

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_minisign()) return;
    char tmpl[] = "/tmp/velmoran-minisign-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = new fs::path(tmpl);
    for (const char* name : {"a", "b"}) {
      std::string cmd = "minisign -G -W -p " + (*dir_ / (std::string(name) + ".pub")).string() + " -s " +
                        (*dir_ / (std::string(name) + ".key")).string() + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;  // NOLINT(cert-env33-c): runs a fixed test tool
    }
  }
  static void TearDownTestSuite() {
    if (dir_) fs::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    ASSERT_NE(dir_, nullptr);
  }

  static std::string pub_text(const char* name) { return read_file(*dir_ / (std::string(name) + ".pub")); }
  static minisign::PublicKey key(const char* name) { return *minisign::parse_public_key(pub_text(name)); }

  // Signs `content` with key `name` and returns the .minisig text.
  static std::string sign(const char* name, std::string_view content, bool legacy = false,
                          const std::string& trusted = "release 2.12.0") {
    fs::path file = *dir_ / "package.bin";
    fs::path sig = *dir_ / "package.bin.minisig";
    write_file(file, content);
    fs::remove(sig);
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                      (*dir_ / (std::string(name) + ".key")).string() + " -m " + file.string() + " -x " + sig.string() +
                      " -t '" + trusted + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;  // NOLINT(cert-env33-c): runs a fixed test tool
    return read_file(sig);
  }

  static fs::path* dir_;
};
fs::path* Minisign::dir_ = nullptr;

const std::string kPackage = std::string(
                                 "\x7f"
                                 "ELF new program ",
                                 16) +
                             std::string(5000, '\x01') + "end";

TEST_F(Minisign, AcceptsPackagesSignedByTheToolInEveryKeyForm) {
  std::string file = pub_text("a");
  std::string line = lines_of(file).at(1);
  EXPECT_EQ(line.size(), 56u);
  // The tool writes the key ID in the comment without leading zeros, so the file's length (and
  // that of its Base64, the configured form) varies from key to key; a short ID is taken as well.
  std::string short_id = "untrusted comment: minisign public key 1A2B\n" + line + "\n";
  for (const std::string& form : {file, line, b64(file), short_id, b64(short_id)}) {
    auto k = minisign::parse_public_key(form);
    ASSERT_TRUE(k.has_value()) << form;
    EXPECT_EQ(k->key_id, key("a").key_id);
    EXPECT_EQ(k->key, key("a").key);
  }
  for (bool legacy : {false, true}) {
    std::string sig = sign("a", kPackage, legacy);
    EXPECT_EQ(reason(minisign::verify(key("a"), sig, kPackage)), "") << "legacy=" << legacy;
    auto parsed = minisign::parse_signature(sig);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->algorithm, legacy ? minisign::Algorithm::kLegacy : minisign::Algorithm::kPrehashed);
    EXPECT_EQ(parsed->trusted_comment, "release 2.12.0");
  }
  // The untrusted comment is not covered by any signature; editing it changes nothing.
  auto lines = lines_of(sign("a", kPackage));
  lines[0] = "untrusted comment: something else";
  EXPECT_EQ(reason(minisign::verify(key("a"), join_lines(lines), kPackage)), "");
  // CRLF line ends, as a file edited on another system may have.
  std::string crlf;
  for (const auto& l : lines_of(sign("a", kPackage))) crlf += l + "\r\n";
  EXPECT_EQ(reason(minisign::verify(key("a"), crlf, kPackage)), "");
}

TEST_F(Minisign, RefusesTamperedPackagesKeysAndComments) {
  const std::string good = sign("a", kPackage);
  const std::string legacy = sign("a", kPackage, true);
  const std::string by_b = sign("b", kPackage);

  std::string flipped = kPackage;
  flipped[100] ^= 0x01;

  auto b_relabelled = lines_of(by_b);  // B's signature claiming A's key id
  b_relabelled[1] = relabel(b_relabelled[1], key("a").key_id);

  minisign::PublicKey b_as_a = key("b");  // B's key carrying A's key id
  b_as_a.key_id = key("a").key_id;

  auto edited_comment = lines_of(good);
  edited_comment[2] = "trusted comment: release 9.99.0";

  auto legacy_as_prehashed = lines_of(legacy);
  {
    std::string raw = *minisign::base64_decode(legacy_as_prehashed[1]);
    raw[1] = 'D';
    legacy_as_prehashed[1] = b64(raw);
  }

  auto swapped_global = lines_of(good);  // global signature from another signing of the same data
  swapped_global[3] = lines_of(sign("a", kPackage, false, "release 2.12.0 again"))[3];

  struct Case {
    const char* name;
    minisign::PublicKey key;
    std::string signature;
    std::string data;
  };
  const Case cases[] = {
      {"flipped byte", key("a"), good, flipped},
      {"truncated package", key("a"), good, kPackage.substr(0, kPackage.size() - 1)},
      {"package with a byte more", key("a"), good, kPackage + "x"},
      {"legacy, flipped byte", key("a"), legacy, flipped},
      {"signed with another key", key("a"), by_b, kPackage},
      {"another key's signature relabelled with the right key id", key("a"), join_lines(b_relabelled), kPackage},
      {"another key relabelled with the right key id", b_as_a, good, kPackage},
      {"edited trusted comment", key("a"), join_lines(edited_comment), kPackage},
      {"legacy signature marked prehashed", key("a"), join_lines(legacy_as_prehashed), kPackage},
      {"global signature of another comment", key("a"), join_lines(swapped_global), kPackage},
  };
  for (const auto& c : cases) EXPECT_NE(reason(minisign::verify(c.key, c.signature, c.data)), "") << c.name;
  // What the update reads before any download: the trusted comment, and nothing it did not sign.
  const Result<std::string> comment = minisign::verify_trusted_comment(key("a"), good);
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(comment.value(), "release 2.12.0");
  for (const auto& c : cases) {
    const std::string name = c.name;
    // Only the package's own signature covers the data and the algorithm mark.
    if (name.find("flipped") != std::string::npos || name.find("package") != std::string::npos ||
        name.find("prehashed") != std::string::npos)
      continue;
    EXPECT_FALSE(minisign::verify_trusted_comment(c.key, c.signature)) << c.name;
  }
}

TEST_F(Minisign, MalformedSignaturesAndKeysAreRefusedWithoutCrashing) {
  const std::string good = sign("a", kPackage);
  // Every prefix of a valid signature file: only the whole text (with or without its final
  // line break) is accepted.
  for (std::size_t n = 0; n < good.size() - 1; ++n)
    EXPECT_NE(reason(minisign::verify(key("a"), good.substr(0, n), kPackage)), "") << "prefix " << n;
  EXPECT_EQ(reason(minisign::verify(key("a"), good.substr(0, good.size() - 1), kPackage)), "");

  auto lines = lines_of(good);
  auto with = [&](std::size_t i, std::string replacement) {
    auto copy = lines;
    copy[i] = std::move(replacement);
    return join_lines(copy);
  };
  const std::string bad_signatures[] = {
      "",
      "\n\n\n\n",
      good + "extra line\n",
      join_lines({lines[1], lines[0], lines[2], lines[3]}),  // lines out of order
      with(0, "comment: no prefix"),
      with(2, "untrusted comment: in the trusted place"),
      with(1, lines[1] + "="),                             // bad padding
      with(1, lines[1].substr(0, 96)),                     // too short
      with(1, " " + lines[1]),                             // whitespace
      with(1, std::string(lines[1]).replace(10, 1, "*")),  // not a Base64 character
      with(1, b64("Xx" + std::string(72, 'a'))),           // unknown algorithm
      with(3, lines[3].substr(0, 84) + "===="),
      with(2, "trusted comment: " + std::string(5000, 'c')),
      std::string(10000, 'A'),
  };
  for (const auto& s : bad_signatures)
    EXPECT_NE(reason(minisign::verify(key("a"), s, kPackage)), "") << s.substr(0, 120);

  std::string line = lines_of(pub_text("a"))[1];
  const std::string bad_keys[] = {
      "",
      line.substr(0, 55),
      line + "A",
      line.substr(0, 52) + "====",
      b64("Xd" + std::string(40, 'k')),  // wrong algorithm
      b64(std::string(42, 'k')),
      "untrusted comment: key\n",  // file without key line
      "untrusted comment: key\n" + line + "\nmore\n",
      b64("not a key file at all, just some text of about the right length......................"),
  };
  for (const auto& k : bad_keys) EXPECT_FALSE(minisign::parse_public_key(k).has_value()) << k;
}

// A whole update round with the real executable replacement: only a good package replaces
// the program, and nothing is left behind otherwise.
TEST_F(Minisign, UpdateRoundReplacesTheExecutableOnlyWithAGoodPackage) {
  std::string flipped = kPackage;
  flipped[7] ^= 0x40;
  // The release step: the trusted comment names the version (minisign -t).
  const std::string release = "timestamp:1765800000\tfile:velmoran-radio\tversion:2.12.0";
  auto edited = lines_of(sign("a", kPackage, false, release));
  edited[2] = "trusted comment: edited";

  struct Case {
    const char* name;
    std::string served;     // what the download delivers
    std::string signature;  // what the manifest carries
    bool installed;
  };
  const Case cases[] = {
      {"good package", kPackage, sign("a", kPackage, false, release), true},
      {"good legacy package", kPackage, sign("a", kPackage, true, release), true},
      {"flipped byte", flipped, sign("a", kPackage, false, release), false},
      {"signed with another key", kPackage, sign("b", kPackage, false, release), false},
      {"signed without a version", kPackage, sign("a", kPackage), false},
      {"edited trusted comment", kPackage, join_lines(edited), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path bin_dir = *dir_ / "bin";
    fs::remove_all(bin_dir);
    fs::create_directories(bin_dir);
    fs::path exe = bin_dir / "velmoran-radio";
    write_file(exe, "old program");
    ASSERT_EQ(::chmod(exe.c_str(), 0751), 0);

    const std::string manifest = R"({"version":"2.12.0","notes":"","pub_date":"2026-12-01T00:00:00Z","platforms":{")" +
                                 update::platform_key() + R"(":{"url":"https://updates.test/pkg","signature":")" +
                                 b64(c.signature) + R"("}}})";
    std::atomic<bool> playing{false};
    int restarts = 0;
    update::Config config{"https://updates.test/latest.json", pub_text("a"), "2.11.261020", update::platform_key()};
    update::Environment env;
    env.http_get = [&](const std::string& url, const std::string&, std::size_t) {
      return update::HttpResult(update::HttpResponse{200, url.ends_with("latest.json") ? manifest : c.served});
    };
    env.sleep = [](std::chrono::seconds) { return true; };
    env.playing = &playing;
    env.installer.can_install = [&] { return update::check_replaceable(exe); };
    env.installer.install = [&](std::string_view pkg) { return update::replace_executable(exe, pkg); };
    env.restart = [&] { ++restarts; };
    env.log = [](std::string_view) {};

    update::run_round(config, env);
    EXPECT_TRUE(read_file(exe) == (c.installed ? kPackage : "old program")) << "executable content";
    EXPECT_EQ(restarts, c.installed ? 1 : 0);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(std::distance(fs::directory_iterator(bin_dir), fs::directory_iterator()), 1);
  }
}

}  // namespace
