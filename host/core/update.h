#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace velmoran::update {

// Bounds on what the update task accepts from the network.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{64} * 1024;
inline constexpr std::size_t kMaxPackageBytes = std::size_t{256} * 1024 * 1024;
inline constexpr std::chrono::seconds kRoundInterval{21600};
inline constexpr std::chrono::seconds kPlayingRecheck{60};

// The answer to one GET request, whatever its status.
struct HttpResponse {
  long status = 0;
  std::string body;
};
// The response, or why no complete one arrived (transport failure, body over the size bound,
// time limit).
using HttpResult = Result<HttpResponse>;
using HttpGet = std::function<HttpResult(const std::string& url, const std::string& accept, std::size_t max_bytes)>;

// Waits; returns false when the task is to stop (the real clock never asks that).
using Sleep = std::function<bool(std::chrono::seconds)>;

// The installer's two filesystem steps. `can_install` is asked once an update is found and
// fails with why the installation cannot be replaced. `install` replaces the installation with
// the verified package, or fails with the error.
struct Installer {
  std::function<Result<void>()> can_install;
  std::function<Result<void>(std::string_view package)> install;
};

struct Config {
  std::string manifest_url;
  std::string public_key;       // minisign public key, see minisign::parse_public_key
  std::string current_version;  // this build's version
  std::string platform_key;     // "linux-x86_64"
};

struct Environment {
  HttpGet http_get;
  Sleep sleep;
  const std::atomic<bool>* playing = nullptr;
  Installer installer;
  std::function<void()> restart;              // normally does not return
  std::function<void(std::string_view)> log;  // one whole line to standard error
  // The version this program installed last ("" when none), and its record, written before the
  // restart. Both may be empty functions (no record is kept).
  std::function<std::string()> last_installed;
  std::function<void(const std::string&)> remember_installed;
};

// The update a manifest offers this build.
struct Offer {
  std::string version;    // the offered version
  std::string url;        // package address
  std::string signature;  // the .minisig text (decoded)
};

// Reads a manifest body: {"version", "notes", "pub_date", "platforms": {key: {"url", "signature"}}}.
// Gives the offer, nullopt when the offered version is not newer than this build's, or fails with
// what is wrong with the manifest.
Result<std::optional<Offer>> parse_manifest(std::string_view body, const Config& config);

enum class Outcome {
  kNotConfigured,  // no usable public key: nothing checked
  kCheckFailed,    // logged "[update] check failed: ..."
  kNoUpdate,
  kCannotInstall,  // update found, installation not replaceable (logged once)
  kRefused,        // the signed version is missing, not the offered one, not newer, or installed once
  kDownloadFailed,
  kInstallFailed,  // signature refused or replacement failed
  kRestarted,      // restart returned (only in tests or when exec failed)
  kStopped,        // the sleep function asked to stop
};

struct RoundResult {
  Outcome outcome;
  std::string error;  // the dropped error text, for diagnosis
};

// The version a release signs into the trusted comment of its package's signature: the field
// "version:<v>" among the comment's fields, which are separated by tabs or spaces
// ("timestamp:1765800000\tfile:velmoran-radio\tversion:2.12.0"). nullopt when there is none.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Whether a package signed as `signed_version` may be installed, or why not: it must be the
// manifest's version, newer than this build's, and not the one installed last (a package whose
// program still says an older version would otherwise be installed at every round).
Result<void> check_signed_version(const std::string& signed_version, const std::string& offered,
                                  const std::string& current, const std::string& last_installed);

// One round: check, download, wait for silence, verify, install, restart.
RoundResult run_round(const Config& config, const Environment& env);

// A round at once, then one every kRoundInterval, until `env.sleep` returns false.
void update_loop(const Config& config, const Environment& env);

// "linux-x86_64", "linux-aarch64", ... for this build.
std::string platform_key();

}  // namespace velmoran::update
