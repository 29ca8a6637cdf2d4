// The update round and loop with injected clock, network and installer; the executable
// replacement on a temporary folder; the HTTPS fetcher against a loopback TLS server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "base64.h"
#include "result_text.h"
#include "test_files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "minisign.h"
#include "update.h"
#include "update_http.h"
#include "update_install.h"

// Handed to posix_spawnp below, so that the Python server starts with this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace velmoran;
using update::Outcome;

namespace {

using velmoran::test_files::read_file;
using velmoran::test_files::write_file;
using velmoran::test_results::reason;

std::string b64(std::string_view bin) { return base64_encode(bin); }

// A folder that lives as long as the object, also when a failed ASSERT leaves the test early.
// mkdtemp writes the final name into its argument, hence the writable array. The error_code
// overload keeps a failed removal from throwing out of the destructor.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/velmoran-update-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A minisign key pair made in process, signing in the prehashed format.
struct Signer {
  // The same eight bytes for every Signer, so two signers differ in their keys but not in their
  // id. A signature by the wrong key therefore gets past a comparison of ids and has to fail on
  // the signature itself.
  std::string id = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Signer() {
    // sodium_init returns 1 when the library is already set up, which is the case from the second
    // Signer on, so only a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
  }
  // Two letters, 8 bytes of id and 32 bytes of key make 42 bytes, which are 56 Base64 characters
  // without padding.
  std::string public_key_line() const { return b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), 32)); }
  // The trusted comment names `version` the way the release step writes it; a `trusted` text given
  // replaces the whole comment.
  std::string sign_text(std::string_view data, const std::string& version = "2.12.0",
                        const std::optional<std::string>& trusted_text = std::nullopt) const {
    // The signature covers this 64-byte hash, not the data itself. That is the prehashed format,
    // marked by "ED" in the signature line, while the public key line keeps "Ed".
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    std::string sig_bytes(reinterpret_cast<const char*>(sig), 64);
    std::string trusted = trusted_text.value_or("timestamp:1765800000\tfile:velmoran-radio\tversion:" + version);
    // The second signature covers the first one's 64 bytes followed by the comment text, without
    // its "trusted comment: " label. This binds the version in the comment to the package: neither
    // can be exchanged without breaking it.
    std::string global_message = sig_bytes + trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk);
    // Four lines: a free comment, the Base64 of 74 bytes (2 letters, 8 of id, 64 of signature),
    // the trusted comment, and the Base64 of the second signature.
    return "untrusted comment: signature from test key\n" + b64("ED" + id + sig_bytes) +
           "\ntrusted comment: " + trusted + "\n" + b64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
  }
};

// Asked from the program itself, so that the manifests made here have an entry for whatever
// machine runs the tests.
const std::string kPlatform = update::platform_key();
const std::string kPackage = "new program bytes " + std::string(1000, 'p');

// A complete response with `status`.
update::HttpResult answer(long status, std::string body) { return update::HttpResponse{status, std::move(body)}; }

// The arguments are pasted in without JSON escaping. One case relies on this: a backslash and an
// "n" in the signature field reach the parser as an escape and become a real line break.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature_field,
                     const std::string& platform = kPlatform) {
  return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z","platforms":{")" +
         platform + R"(":{"url":")" + url + R"(","signature":")" + signature_field + R"("}}})";
}

// Records everything the round does; answers requests from a table keyed by URL.
struct Harness {
  // Created before the constructor's body runs, which copies its public key into the config; the
  // empty second field below is filled there.
  Signer signer;
  // The third field is the running version that offers are compared with: 2.11.261021 counts as
  // newer, 2.11.261019 does not.
  update::Config config{"https://updates.test/latest.json", "", "2.11.261020", kPlatform};
  std::map<std::string, update::HttpResult> responses;
  struct Request {
    std::string url, accept;
    std::size_t max_bytes;
  };
  std::vector<Request> requests;
  std::vector<std::string> log;
  std::vector<long> sleeps;
  std::atomic<bool> playing{false};
  // The sleep callback returns false from the call that reaches this count. With 3, update_loop
  // runs three rounds and records three sleeps, the last of which ends it.
  int stop_after_sleeps = 1000;
  // Runs after the sleep is recorded and before it returns, so a hook that looks at sleeps.size()
  // already counts the current one.
  std::function<void()> on_sleep = [] {};
  // Text here makes can_install fail with it; install_error does the same for install. Empty means
  // success.
  std::string blocker;
  std::string install_error;
  // Packages handed to install, including those for which it then reports install_error.
  std::vector<std::string> installed;
  int restarts = 0;

  Harness() { config.public_key = signer.public_key_line(); }

  // Signs one package and may serve another: when package_served differs from signed_package, the
  // manifest is in order and the fault shows only after the download. Both answers are assigned
  // over existing ones, so a test can call this first and then replace a single answer.
  void serve_update(const std::string& version, const std::string& package_served,
                    const std::string& signed_package = kPackage) {
    responses.insert_or_assign(
        config.manifest_url,
        answer(200, manifest(version, "https://updates.test/pkg", b64(signer.sign_text(signed_package, version)))));
    responses.insert_or_assign("https://updates.test/pkg", answer(200, package_served));
  }

  // The callbacks keep a pointer to this harness, so it must outlive the returned environment and
  // stay where it is. last_installed and remember_installed are not set here; tests that need them
  // add them to the returned copy.
  update::Environment env() {
    update::Environment e;
    e.http_get = [this](const std::string& url, const std::string& accept, std::size_t max_bytes) {
      // Recorded before the lookup, so a request that fails is counted too.
      requests.push_back({url, accept, max_bytes});
      auto it = responses.find(url);
      // A URL outside the table fails like a network error, so a round that asks for something
      // unexpected does not get an answer by accident.
      if (it == responses.end()) return update::HttpResult(fail("Could not resolve host"));
      return it->second;
    };
    e.sleep = [this](std::chrono::seconds s) {
      sleeps.push_back(static_cast<long>(s.count()));
      on_sleep();
      return static_cast<int>(sleeps.size()) < stop_after_sleeps;
    };
    e.playing = &playing;
    e.installer.can_install = [this]() -> Result<void> {
      if (!blocker.empty()) return fail(blocker);
      return succeeded();
    };
    e.installer.install = [this](std::string_view pkg) -> Result<void> {
      installed.emplace_back(pkg);
      if (!install_error.empty()) return fail(install_error);
      return succeeded();
    };
    // Counts and returns instead of ending the process, so update_loop goes on with further rounds
    // after an installation.
    e.restart = [this] { ++restarts; };
    e.log = [this](std::string_view line) { log.emplace_back(line); };
    return e;
  }

  update::RoundResult round() { return update::run_round(config, env()); }
};

TEST(UpdateRound, NoNewerVersionDoesNothingAndLogsNothing) {
  // Versions compare part by part as numbers: 2.10.999999 is older because 10 < 11 decides before
  // the last part is reached. A missing part counts as zero, so 2.11.261020.0 equals the running
  // version.
  for (const char* offered : {"2.11.261020", "2.11.261019", "2.10.999999", "1.0", "2.11.261020.0"}) {
    SCOPED_TRACE(offered);
    Harness h;
    h.serve_update(offered, kPackage);
    EXPECT_EQ(h.round().outcome, Outcome::kNoUpdate);
    EXPECT_TRUE(h.log.empty());
    ASSERT_EQ(h.requests.size(), 1u);  // the manifest only, no download
    EXPECT_EQ(h.requests[0].max_bytes, update::kMaxManifestBytes);
    EXPECT_TRUE(h.installed.empty());
  }
}

// The plain path from start to end: manifest, download, verification, install, restart. The other
// round tests each change one step of it.
TEST(UpdateRound, UpdateWhileNothingPlaysIsDownloadedVerifiedInstalledAndRestarted) {
  Harness h;
  h.serve_update("2.11.261021", kPackage);
  EXPECT_EQ(h.round().outcome, Outcome::kRestarted);
  EXPECT_EQ(h.log, (std::vector<std::string>{"[update] downloading 2.11.261021", "[update] installing 2.11.261021"}));
  ASSERT_EQ(h.requests.size(), 2u);
  EXPECT_EQ(h.requests[1].url, "https://updates.test/pkg");
  EXPECT_EQ(h.requests[1].accept, "application/octet-stream");
  EXPECT_EQ(h.requests[1].max_bytes, update::kMaxPackageBytes);
  EXPECT_TRUE(h.sleeps.empty());  // no wait at all when nothing plays
  ASSERT_EQ(h.installed.size(), 1u);
  // Compared inside EXPECT_TRUE, so a failure does not print both packages of 1018 bytes.
  EXPECT_TRUE(h.installed[0] == kPackage);
  EXPECT_EQ(h.restarts, 1);
}

TEST(UpdateRound, InstallationWaitsWhilePlayingWithThePackageInMemory) {
  Harness h;
  h.serve_update("3.0.0", kPackage);
  h.playing = true;
  // The checks run inside each wait, because afterwards the state in between can no longer be
  // seen.
  h.on_sleep = [&] {
    // While waiting: downloaded, not installed, nothing further requested.
    EXPECT_EQ(h.log, std::vector<std::string>{"[update] downloading 3.0.0"});
    EXPECT_TRUE(h.installed.empty());
    EXPECT_EQ(h.restarts, 0);
    EXPECT_EQ(h.requests.size(), 2u);
    // The size is 3 during the third call, so the round finds playback stopped when that sleep
    // returns. This gives exactly three waits of 60 seconds.
    if (h.sleeps.size() == 3) h.playing = false;  // playback stops during the third wait
  };
  EXPECT_EQ(h.round().outcome, Outcome::kRestarted);
  EXPECT_EQ(h.sleeps, (std::vector<long>{60, 60, 60}));
  EXPECT_EQ(h.log, (std::vector<std::string>{"[update] downloading 3.0.0", "[update] installing 3.0.0"}));
  EXPECT_EQ(h.installed.size(), 1u);
  EXPECT_EQ(h.restarts, 1);
}

TEST(UpdateRound, FailedDownloadIsDroppedWithOneLine) {
  struct Case {
    const char* name;
    update::HttpResult download;
    std::string error;
  };
  // A status other than 200 is a complete response, not a transport error, so the round has to
  // turn it into an error itself. 304 is among them: it brings no package.
  const Case cases[] = {
      {"404", answer(404, "not here"), "Download request failed with status: 404"},
      {"500", answer(500, ""), "Download request failed with status: 500"},
      {"304", answer(304, ""), "Download request failed with status: 304"},
      {"transport", fail("Connection reset by peer"), "Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.serve_update("2.12.0", kPackage);
    // Replaces only the package's answer; the manifest and its signature stay valid, so the round
    // gets as far as the download.
    h.responses.insert_or_assign("https://updates.test/pkg", c.download);
    auto r = h.round();
    EXPECT_EQ(r.outcome, Outcome::kDownloadFailed);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(h.log, (std::vector<std::string>{"[update] downloading 2.12.0", "[update] download failed: " + c.error}));
    EXPECT_TRUE(h.installed.empty());
    EXPECT_EQ(h.restarts, 0);
  }
}

// Each case spoils one thing in the manifest or in the way to it. All must end as kCheckFailed
// with a single log line, before a package is asked for.
TEST(UpdateRound, BadManifestsAreCheckErrorsAndNeverInstall) {
  struct Case {
    const char* name;
    std::string manifest_url;
    update::HttpResult manifest;
  };
  const std::string pkg = "https://updates.test/pkg";
  const Case cases[] = {
      {"unreachable", "https://updates.test/latest.json", fail("Could not connect to server")},
      {"server error", "https://updates.test/latest.json", answer(503, "busy")},
      {"plain http endpoint", "http://updates.test/latest.json", answer(200, "")},
      {"not JSON", "https://updates.test/latest.json", answer(200, "<html>update</html>")},
      {"JSON but not an object", "https://updates.test/latest.json", answer(200, "[\"2.12.0\"]")},
      {"no version", "https://updates.test/latest.json", answer(200, R"({"platforms":{}})")},
      {"version not a string", "https://updates.test/latest.json", answer(200, R"({"version":2.12})")},
      {"malformed version", "https://updates.test/latest.json", answer(200, manifest("2.12.0-rc1", pkg, "AAAA"))},
      {"lacking this platform", "https://updates.test/latest.json",
       answer(200, manifest("2.12.0", pkg, "AAAA", "windows-x86_64"))},
      {"http download URL", "https://updates.test/latest.json",
       answer(200, manifest("2.12.0", "http://updates.test/pkg", "AAAA"))},
      {"signature not Base64", "https://updates.test/latest.json", answer(200, manifest("2.12.0", pkg, "not base64!"))},
      {"signature with a line break", "https://updates.test/latest.json",
       answer(200, manifest("2.12.0", pkg, "QUJD\\nQUJD"))},
      {"url not a string", "https://updates.test/latest.json",
       answer(200, R"({"version":"2.12.0","platforms":{")" + kPlatform + R"(":{"url":1,"signature":"AAAA"}}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Leaves a good package at the download URL, so a round that accepted a bad manifest would
    // find something to fetch and the request count would show it. The manifest is overwritten two
    // lines below.
    h.serve_update("2.12.0", kPackage);
    h.config.manifest_url = c.manifest_url;
    h.responses.insert_or_assign(c.manifest_url, c.manifest);
    auto r = h.round();
    EXPECT_EQ(r.outcome, Outcome::kCheckFailed);
    ASSERT_EQ(h.log.size(), 1u);
    EXPECT_EQ(h.log[0], "[update] check failed: " + r.error);
    EXPECT_FALSE(r.error.empty());
    // At most one rather than exactly one, which leaves room for an endpoint turned down by its
    // URL before any request.
    EXPECT_LE(h.requests.size(), 1u);  // never a download
    EXPECT_TRUE(h.installed.empty());
  }
}

// Verification has two stages. What the manifest's signature shows by itself is refused before the
// download; whether the package matches it can be judged only afterwards, and then the outcome is
// kInstallFailed.
TEST(UpdateRound, PackagesThatFailVerificationAreNeverInstalled) {
  Signer stranger;
  struct Case {
    const char* name;
    std::string served;
    std::string signature_field;  // empty: signed by the configured key over kPackage
    bool downloaded;              // false: refused from the manifest's signature alone
    std::string why;
  };
  const Case cases[] = {
      {"truncated download", kPackage.substr(0, kPackage.size() / 2), "", true, "signature does not match the data"},
      {"signature for another file", "another program", "", true, "signature does not match the data"},
      {"signed with a key of someone else", kPackage, b64(stranger.sign_text(kPackage)), false,
       "trusted comment signature does not match"},  // the test keys share one key id
      {"signature text not a minisig", kPackage, b64("hello"), false, "malformed signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.serve_update("2.12.0", c.served);
    // The first two cases keep the valid manifest from serve_update, which signs kPackage while
    // other bytes are served. The last two replace the signature itself.
    if (!c.signature_field.empty())
      h.responses.insert_or_assign(h.config.manifest_url,
                                   answer(200, manifest("2.12.0", "https://updates.test/pkg", c.signature_field)));
    auto r = h.round();
    EXPECT_EQ(r.outcome, c.downloaded ? Outcome::kInstallFailed : Outcome::kRefused);
    const std::string refused = "[update] refused 2.12.0: " + c.why;
    // The "installing" line comes before the refusal, so the package is verified after that line
    // is logged and before install is called.
    const std::vector<std::string> want_downloaded{"[update] downloading 2.12.0", "[update] installing 2.12.0",
                                                   refused};
    EXPECT_EQ(h.log, c.downloaded ? want_downloaded : std::vector<std::string>{refused});
    EXPECT_EQ(h.requests.size(), c.downloaded ? 2u : 1u);
    EXPECT_TRUE(h.installed.empty());
    EXPECT_EQ(h.restarts, 0);
  }
}

// Whoever answers for the manifest can name any version; only the signed one counts.
TEST(UpdateRound, TheSignedVersionMustBeTheOfferedOneNewerAndNotInstalledBefore) {
  struct Case {
    const char* name;
    std::string offered;          // the manifest's version
    std::string trusted_comment;  // what the key signed
    std::string last_installed;
    std::string why;  // "" when the update goes ahead
  };
  // Ends with a tab, so a case can append its version as a field of its own; the case without a
  // version cuts the tab off again. Fields are separated by a tab or a space, which is why
  // "myversion:" is not taken for "version:".
  const std::string stamp = "timestamp:1765800000\tfile:velmoran-radio\t";
  const Case cases[] = {
      {"signed as offered", "2.12.0", stamp + "version:2.12.0", "", ""},
      {"version field first, spaces", "2.12.0", "version:2.12.0 hashed", "", ""},
      {"an older package offered as newer", "9.0.0", stamp + "version:2.10.0", "", "the package is signed as 2.10.0"},
      {"a signature without a version", "2.12.0", stamp.substr(0, stamp.size() - 1), "",
       "the signature names no version"},
      {"an empty version field", "2.12.0", stamp + "version:", "", "the signature names no version"},
      {"a prefix is no version field", "2.12.0", stamp + "myversion:2.12.0", "", "the signature names no version"},
      {"signed and offered, but this very version", "2.11.261020", stamp + "version:2.11.261020", "", ""},
      {"installed once already", "2.12.0", stamp + "version:2.12.0", "2.12.0",
       "installed once already, and this program is still 2.11.261020"},
      {"an earlier install is no obstacle", "2.13.0", stamp + "version:2.13.0", "2.12.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The empty version argument has no effect here, since the trusted comment given replaces the
    // whole text.
    h.responses.insert_or_assign(h.config.manifest_url,
                                 answer(200, manifest(c.offered, "https://updates.test/pkg",
                                                      b64(h.signer.sign_text(kPackage, "", c.trusted_comment)))));
    h.responses.insert_or_assign("https://updates.test/pkg", answer(200, kPackage));
    std::vector<std::string> remembered;
    auto env = h.env();
    env.last_installed = [&] { return c.last_installed; };
    env.remember_installed = [&](const std::string& v) { remembered.push_back(v); };
    // Called directly and not through h.round(), which would build a new environment without the
    // two callbacks set above.
    const auto r = update::run_round(h.config, env);
    // Must come before the test for an empty reason: this case has no reason either, but it ends
    // without an installation.
    if (c.offered == h.config.current_version) {  // not offered as newer: nothing to refuse
      EXPECT_EQ(r.outcome, Outcome::kNoUpdate);
      EXPECT_TRUE(h.log.empty());
    } else if (c.why.empty()) {
      EXPECT_EQ(r.outcome, Outcome::kRestarted);
      // Remembered exactly once, under the offered version, so that a later round can recognise
      // it.
      EXPECT_EQ(remembered, std::vector<std::string>{c.offered});
    } else {
      EXPECT_EQ(r.outcome, Outcome::kRefused);
      EXPECT_EQ(h.log, std::vector<std::string>{"[update] refused " + c.offered + ": " + c.why});
      EXPECT_EQ(h.requests.size(), 1u);  // never downloaded
      EXPECT_TRUE(remembered.empty());
    }
    EXPECT_EQ(h.installed.size(), r.outcome == Outcome::kRestarted ? 1u : 0u);
  }
  // A signed version that is not newer than this build is refused even when the manifest says so.
  EXPECT_EQ(reason(update::check_signed_version("2.11.261019", "2.11.261019", "2.11.261020", "")),
            "the signed version is not newer than 2.11.261020");
  // Signed and offered versions are equal here, so the refusal comes from the form of the version
  // and not from a mismatch.
  EXPECT_EQ(reason(update::check_signed_version("2.12.x", "2.12.x", "2.11.261020", "")),
            "the signed version is malformed");
}

// A server that keeps offering what was installed, to a program that still names its old version,
// gets one installation, never a loop.
TEST(UpdateLoop, TheSameVersionIsInstalledOnceWhateverTheServerSays) {
  Harness h;
  h.serve_update("9.0.0", kPackage);
  // Four rounds: the first installs and records 9.0.0, the other three find the record and refuse,
  // which gives the count of 3 below. The config keeps naming 2.11.261020 throughout, as if the
  // restart had brought back the old program.
  h.stop_after_sleeps = 4;
  // Kept outside the environment, in place of what the program remembers across a restart.
  std::string record;
  auto env = h.env();
  env.last_installed = [&] { return record; };
  env.remember_installed = [&](const std::string& v) { record = v; };
  update::update_loop(h.config, env);
  EXPECT_EQ(h.installed.size(), 1u);
  EXPECT_EQ(h.restarts, 1);
  EXPECT_EQ(std::count(h.log.begin(), h.log.end(),
                       "[update] refused 9.0.0: installed once already, and this program is still 2.11.261020"),
            3);
}

TEST(UpdateRound, UnusableConfigurationOrInstallationStopsQuietly) {
  {  // no public key: nothing is checked at all
    Harness h;
    h.serve_update("2.12.0", kPackage);
    // An absent key and one cut short are treated alike: the round ends before the first request.
    for (const char* key : {"", "RWQ"}) {
      h.config.public_key = key;
      EXPECT_EQ(h.round().outcome, Outcome::kNotConfigured);
    }
    EXPECT_TRUE(h.requests.empty());
    EXPECT_TRUE(h.log.empty());
  }
  {  // executable not replaceable (package-manager install): one line, no download
    Harness h;
    h.serve_update("2.12.0", kPackage);
    h.blocker = "/usr/bin is not writable";
    EXPECT_EQ(h.round().outcome, Outcome::kCannotInstall);
    // The one request is the manifest. Whether the program can be replaced is asked only once
    // there is an update, but before the package is downloaded.
    EXPECT_EQ(h.requests.size(), 1u);
    ASSERT_EQ(h.log.size(), 1u);
    EXPECT_EQ(h.log[0].rfind("[update] ", 0), 0u);
    EXPECT_NE(h.log[0].find("/usr/bin is not writable"), std::string::npos);
  }
  {  // replacement fails: silent, no restart
    Harness h;
    h.serve_update("2.12.0", kPackage);
    h.install_error = "rename: Read-only file system";
    EXPECT_EQ(h.round().outcome, Outcome::kInstallFailed);
    // The lines for downloading and installing, then the failure. The outcome is the same as for a
    // package that fails verification; the third line tells them apart.
    ASSERT_EQ(h.log.size(), 3u);
    EXPECT_EQ(h.log[2], "[update] install failed: rename: Read-only file system");
    EXPECT_EQ(h.restarts, 0);
  }
}

TEST(UpdateLoop, RoundAtOnceThenEverySixHours) {
  Harness h;
  // Offers the running version, so each round is one manifest request and logs nothing. The sleeps
  // of 21600 seconds are 6 * 3600.
  h.serve_update("2.11.261020", kPackage);
  h.stop_after_sleeps = 3;
  update::update_loop(h.config, h.env());
  EXPECT_EQ(h.sleeps, (std::vector<long>{21600, 21600, 21600}));
  EXPECT_EQ(h.requests.size(), 3u);  // one check per round, the first before any wait
  EXPECT_TRUE(h.log.empty());
}

TEST(UpdateLoop, FailedInstallIsRetriedOnlyByTheNextRound) {
  Harness h;
  // These bytes do not match the signature over kPackage, so every round downloads and then fails.
  // Two rounds make four requests: the package is not kept for the next round, and a failed
  // attempt does not bar a second one.
  h.serve_update("2.12.0", "tampered");
  h.stop_after_sleeps = 2;
  update::update_loop(h.config, h.env());
  EXPECT_EQ(h.sleeps, (std::vector<long>{21600, 21600}));
  EXPECT_EQ(h.requests.size(), 4u);  // manifest + package per round
  EXPECT_TRUE(h.installed.empty());
}

// ---- executable replacement on a real folder ----

TEST(ReplaceExecutable, ReplacesContentKeepsModeLeavesNothingBehind) {
  TempDir dir;
  fs::path exe = dir.path / "velmoran-radio";
  write_file(exe, "old");
  // A mode that a newly written file would not normally get, so the check below shows that it was
  // carried over to the new file.
  ASSERT_EQ(::chmod(exe.c_str(), 0700), 0);
  fs::create_symlink(exe, dir.path / "link");

  // An empty reason stands for success here; comparing the text prints the error when there is
  // one.
  EXPECT_EQ(reason(update::check_replaceable(exe)), "");
  EXPECT_EQ(reason(update::replace_executable(exe, kPackage)), "");
  EXPECT_TRUE(read_file(exe) == kPackage);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A temporary file left beside the executable would make this three.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);  // exe + link

  // Nothing to replace: an error, and no stray file.
  EXPECT_FALSE(update::replace_executable(dir.path / "missing", "x"));
  EXPECT_FALSE(update::check_replaceable(dir.path / "missing"));
  EXPECT_FALSE(update::replace_executable(dir.path, "x"));  // a folder is not an executable
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
  EXPECT_FALSE(update::check_replaceable(""));
}

TEST(ReplaceExecutable, ReadOnlyFolderBlocksTheInstallation) {
  // Permission bits do not bind root, so the check runs as an unprivileged user in a child.
  TempDir dir;
  // mkdtemp creates the folder with mode 0700. The child below may run as another user and has to
  // be able to pass through it to reach bin.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  fs::path bin = dir.path / "bin";
  fs::create_directory(bin);
  fs::path exe = bin / "velmoran-radio";
  write_file(exe, "old");
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  // Without write permission on the folder no file can be created or renamed in it, whatever the
  // mode of the executable itself.
  ASSERT_EQ(::chmod(bin.c_str(), 0555), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first, since after giving up root the process may no longer do so. Exit
    // code 3 tells a failed switch from a failed check, which gives 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    bool blocked = !update::check_replaceable(exe);
    bool untouched = !update::replace_executable(exe, "new");
    // _exit skips destructors and exit handlers. Otherwise the child's copy of the TempDir could
    // remove the folder while the parent still needs it.
    _exit(blocked && untouched ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit code to read, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(exe), "old");
  ::chmod(bin.c_str(), 0755);
}

TEST(ReplaceExecutable, RunningExecutableResolvesToThisTestProgram) {
  fs::path exe = update::running_executable();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.is_absolute());
  // Tied to the name of the test binary: renaming that target means changing this line.
  EXPECT_EQ(exe.filename(), "velmoran_tests");
}

// ---- the HTTPS fetcher against a loopback TLS server started by the test ----

const char kServerScript[] = R"PY(
import http.server, json, os, ssl, sys
root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(os.path.join(root, "requests.log"), "a") as f:
            f.write(json.dumps({"path": self.path, "ua": self.headers.get("User-Agent"),
                                "accept": self.headers.get("Accept")}) + "\n")
        if self.path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path.startswith("/status/"):
            self.send_response(int(self.path[8:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/to-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/files/pkg" % self.server.server_address[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/to-pkg":
            self.send_response(302)
            self.send_header("Location", "/files/pkg")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = os.path.join(root, "files", os.path.basename(self.path))
        if not self.path.startswith("/files/") or not os.path.isfile(name):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = open(name, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Gives each test a certificate and a server process of its own. The order in SetUp matters: the
// certificate must exist before the script loads it, and the port is known only once the script
// has bound its socket and printed it.
class HttpsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // NOLINTNEXTLINE(cert-env33-c): runs fixed test tools
    if (std::system("command -v python3 >/dev/null && command -v openssl >/dev/null") != 0)
      GTEST_SKIP() << "python3 and openssl are needed for the TLS test server";
    // The folder the script serves under /files/. It reads a file anew for each request, so tests
    // can write theirs after the server has started.
    fs::create_directory(dir_.path / "files");
    write_file(dir_.path / "server.py", kServerScript);
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout " +
        (dir_.path / "key.pem").string() + " -out " + (dir_.path / "cert.pem").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);  // NOLINT(cert-env33-c): runs a fixed test tool

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the writing end of the pipe, through which the script
    // reports its port.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"python3", (dir_.path / "server.py").string(), dir_.path.string(),
                                     (dir_.path / "cert.pem").string(), (dir_.path / "key.pem").string()};
    // Points into the strings of args, so args must stay unchanged until the spawn. The list has
    // to end with a null pointer.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its writing end: otherwise fgets would wait forever if the script
    // died before printing, as the pipe would never reach its end.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[32] = "";
    // Waits until the script has printed its port. By then its socket is listening, so the tests
    // need no pause before the first request.
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    (void)std::fclose(f);  // a pipe that was read
    // strtol stops at the line break and gives 0 for text without a number, which the next check
    // catches.
    port_ = static_cast<int>(std::strtol(line, nullptr, 10));
    ASSERT_GT(port_, 0) << line;
    // Makes the fetcher accept the certificate made above; without it the requests to this server
    // fail, as the end of FetcherRefusesWhatItMustNotAccept shows.
    setenv("VELMORAN_TEST_CA_FILE", (dir_.path / "cert.pem").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELMORAN_TEST_CA_FILE");
    // TearDown also runs when SetUp skipped or failed, with pid_ still -1. kill with -1 would
    // signal every process this user may signal, so the guard is essential.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child and makes sure it has ended before dir_, destroyed later with the fixture,
      // removes its folder.
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // The script adds its line before it answers, so once a response has arrived its request is in
  // the log.
  std::string requests() const { return read_file(dir_.path / "requests.log"); }

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(HttpsServer, FullRoundOverHttpsInstallsTheVerifiedPackage) {
  Signer signer;
  write_file(dir_.path / "files" / "pkg", kPackage);
  write_file(dir_.path / "files" / "latest.json",
             manifest("2.12.0", url("/files/pkg"), b64(signer.sign_text(kPackage, "2.12.0"))));
  update::Config config{url("/files/latest.json"), signer.public_key_line(), "2.11.261020", kPlatform};
  std::atomic<bool> playing{false};
  std::vector<std::string> log;
  std::string installed;
  update::Environment env;
  // Wrapped in a lambda because curl_get has a fourth parameter for the limits, which is left at
  // its default here.
  env.http_get = [](const std::string& u, const std::string& a, std::size_t m) { return update::curl_get(u, a, m); };
  env.sleep = [](std::chrono::seconds) { return true; };
  env.playing = &playing;
  env.installer.can_install = [] { return succeeded(); };
  env.installer.install = [&](std::string_view p) {
    installed = p;
    return succeeded();
  };
  env.restart = [] {};
  env.log = [&](std::string_view l) { log.emplace_back(l); };

  EXPECT_EQ(update::run_round(config, env).outcome, Outcome::kRestarted);
  EXPECT_TRUE(installed == kPackage);
  EXPECT_EQ(log, (std::vector<std::string>{"[update] downloading 2.12.0", "[update] installing 2.12.0"}));
  std::string seen = requests();
  EXPECT_NE(seen.find(R"("ua": "VELMORAN-Radio-Desktop")"), std::string::npos) << seen;
  // Matches the text json.dumps writes, so it depends on the order of path, ua and accept in the
  // server script.
  EXPECT_NE(seen.find(R"("path": "/files/pkg", "ua": "VELMORAN-Radio-Desktop", "accept": "application/octet-stream")"),
            std::string::npos)
      << seen;
}

TEST_F(HttpsServer, FetcherRefusesWhatItMustNotAccept) {
  write_file(dir_.path / "files" / "pkg", std::string(5000, 'p'));

  const auto ok = update::curl_get(url("/to-pkg"), "application/octet-stream", 10000);  // https redirect: followed
  ASSERT_TRUE(ok) << ok.error();
  // The status of the final response, not the 302 that led to it.
  EXPECT_EQ(ok.value().status, 200);
  EXPECT_EQ(ok.value().body.size(), 5000u);

  // An error status is still a complete response, so the fetcher reports success and leaves the
  // judgement to the round.
  const auto status = update::curl_get(url("/status/404"), "application/octet-stream", 10000);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status.value().status, 404);

  struct Case {
    const char* name;
    std::string url;
    std::size_t max_bytes;
  };
  // Each case should fail for one reason. The truncated answer announces 100000 bytes and sends
  // 1000, well below its bound of 1048576, so the bound is not what stops it; 4999 is one byte
  // less than the file has.
  const Case refused[] = {
      {"truncated body", url("/truncated"), 1u << 20},
      {"body over the bound", url("/files/pkg"), 4999},
      {"redirect to plain http", url("/to-http"), 10000},
      {"plain http URL", "http://127.0.0.1:" + std::to_string(port_) + "/files/pkg", 10000},
      {"nothing listening", "https://127.0.0.1:1/files/pkg", 10000},
  };
  for (const auto& c : refused) {
    const auto r = update::curl_get(c.url, "application/octet-stream", c.max_bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error(), "") << c.name;
  }

  unsetenv("VELMORAN_TEST_CA_FILE");  // the test CA is not trusted by the system
  const auto untrusted = update::curl_get(url("/files/pkg"), "application/octet-stream", 10000);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error(), "");
}

TEST(UpdateLoopNetwork, UnreachableServerLogsOneCheckFailureThenSleepsSixHours) {
  std::vector<std::string> log;
  std::vector<long> sleeps;
  std::atomic<bool> playing{false};
  Signer signer;
  update::Config config{"https://127.0.0.1:1/downloads/desktop/latest.json", signer.public_key_line(), "2.11.261020",
                        kPlatform};
  update::Environment env;
  env.http_get = [](const std::string& u, const std::string& a, std::size_t m) { return update::curl_get(u, a, m); };
  env.sleep = [&](std::chrono::seconds s) {
    sleeps.push_back(static_cast<long>(s.count()));
    // Ends the loop at its first sleep, so exactly one round runs.
    return false;
  };
  env.playing = &playing;
  env.installer.can_install = [] { return succeeded(); };
  // Not expected to be called. If it were, its error would add to the log and break the count of
  // one line.
  env.installer.install = [](std::string_view) -> Result<void> { return fail("unexpected"); };
  env.restart = [] {};
  env.log = [&](std::string_view l) { log.emplace_back(l); };
  update::update_loop(config, env);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("[update] check failed: ", 0), 0u) << log[0];
  // The reason comes from the network library and may vary, so the test only asks that there is
  // one.
  EXPECT_GT(log[0].size(), std::string("[update] check failed: ").size());
  EXPECT_EQ(sleeps, std::vector<long>{21600});
}

// The program ending while the task waits on a server that never answers: the request ends then.
TEST(UpdateHttp, ARequestEndsOnceCancelled) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Zeroed, so the port is 0 and the system picks a free one; getsockname below writes the chosen
  // port back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  // Listening starts before the request is made, so the connection succeeds even if the thread has
  // not reached accept yet.
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

  // Cancelled once the connection is there; the server stays silent and keeps it open.
  std::atomic<bool> cancel{false};
  // Written by the server thread and read only after join, so it needs no lock.
  int connection = -1;
  // The thread accepts and then says nothing. The client waits for an answer to its TLS handshake,
  // so the cancel flag is what ends the request.
  std::thread server([&] {
    connection = accept(listener, nullptr, nullptr);
    cancel = true;
  });
  update::HttpLimits limits;
  limits.cancel = &cancel;
  const auto result = update::curl_get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json",
                                       "application/json", 1000, limits);
  // Comes before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that was not joined ends the whole program.
  server.join();
  ASSERT_FALSE(result);
  // The exact text shows that the flag ended the request and not some time limit or connection
  // error.
  EXPECT_EQ(result.error(), "cancelled");
  if (connection >= 0) close(connection);
  close(listener);
}

}  // namespace
