/*
 * Finds a newer release, proves it genuine and installs it. update_loop repeats run_round, in
 * which check fetches the manifest, parse_manifest turns it into an offer, and the offer is held
 * against the version in the signed comment before the package is downloaded, verified and
 * installed. Network, clock, installer and restart come in through Environment, and the only
 * memory between rounds is the last_installed record. The order matters: signed version before
 * download, package signature before install, record before restart.
 */
#include "update.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <exception>

#include "minisign.h"
#include "version.h"

namespace velmoran::update {
namespace {

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

bool ok_status(long status) { return status >= 200 && status <= 299; }

// A successful but empty result means there is nothing newer; a failure means the manifest could
// not be fetched or read.
Result<std::optional<Offer>> check(const Config& config, const Environment& env) {
  if (!is_https(config.manifest_url)) return fail("manifest URL must use https: " + config.manifest_url);
  const HttpResult response = env.http_get(config.manifest_url, "application/json", kMaxManifestBytes);
  if (!response) return response.failure();
  if (!ok_status(response.value().status))
    return fail("manifest request failed with status: " + std::to_string(response.value().status));
  return parse_manifest(response.value().body, config);
}

}  // namespace

// The version is judged before the platform entry, so a manifest that is not newer gives "no
// update" even when it lacks this platform.
Result<std::optional<Offer>> parse_manifest(std::string_view body, const Config& config) {
  if (body.size() > kMaxManifestBytes) return fail("manifest too large");
  // With exceptions off, malformed text gives a discarded value, which the next line turns into an
  // ordinary failure.
  nlohmann::json manifest = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (manifest.is_discarded() || !manifest.is_object()) return fail("manifest is not a JSON object");

  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return fail("manifest has no version");
  std::string offered = version->get<std::string>();
  auto order = compare_versions(offered, config.current_version);
  // The manifest chooses this text, so only its first 64 characters go into the message.
  if (!order) return fail("invalid version in manifest: " + offered.substr(0, 64));
  if (*order <= 0) return std::optional<Offer>();

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return fail("manifest has no platforms");
  auto entry = platforms->find(config.platform_key);
  if (entry == platforms->end() || !entry->is_object())
    return fail("platform " + config.platform_key + " not found in manifest");
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string()) return fail("platform entry has no url");
  if (signature == entry->end() || !signature->is_string()) return fail("platform entry has no signature");
  if (!is_https(url->get_ref<const std::string&>())) return fail("download URL must use https");
  // The manifest carries the signature text wrapped in base64; Offer holds it unwrapped, as the
  // minisign calls in run_round take it.
  auto signature_text = minisign::base64_decode(signature->get_ref<const std::string&>());
  if (!signature_text) return fail("signature is not valid base64");

  return std::optional<Offer>(Offer{std::move(offered), url->get<std::string>(), std::move(*signature_text)});
}

// The first matching field wins, and a "version:" with nothing after it is passed over. In
// "file:a\tversion:2.12.0" the first field ends at 6, the search resumes at 7, and the second
// field yields "2.12.0".
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    // Without a further separator the search gives npos, which min() turns into the end of the
    // text, so the last field is read as well.
    const std::size_t end = std::min(trusted_comment.find_first_of("\t ", at), trusted_comment.size());
    const std::string_view field = trusted_comment.substr(at, end - at);
    if (field.size() > kField.size() && field.substr(0, kField.size()) == kField)
      return std::string(field.substr(kField.size()));
    at = end + 1;
  }
  return std::nullopt;
}

// The offered version must match as text, not just in value: a package signed as "2.12" is refused
// when the manifest says "2.12.0", though the two compare equal.
Result<void> check_signed_version(const std::string& signed_version, const std::string& offered,
                                  const std::string& current, const std::string& last_installed) {
  if (signed_version != offered) return fail("the package is signed as " + signed_version.substr(0, 64));
  const auto order = compare_versions(signed_version, current);
  if (!order) return fail("the signed version is malformed");
  if (*order <= 0) return fail("the signed version is not newer than " + current);
  if (signed_version == last_installed) return fail("installed once already, and this program is still " + current);
  return succeeded();
}

// Each failing step ends the round with its own outcome, and a later round starts again from the
// manifest. Nothing downloaded is carried over.
RoundResult run_round(const Config& config, const Environment& env) {
  // 1. Build the updater: without a usable key nothing could ever be installed.
  auto key = minisign::parse_public_key(config.public_key);
  if (!key) return {Outcome::kNotConfigured, "no usable public key"};

  // 2. Check.
  const Result<std::optional<Offer>> checked = check(config, env);
  if (!checked) {
    env.log("[update] check failed: " + checked.error());
    return {Outcome::kCheckFailed, checked.error()};
  }
  if (!checked.value()) return {Outcome::kNoUpdate, {}};
  // This refers into `checked`, which therefore has to stay alive and unchanged until the round
  // ends.
  const Offer& found = *checked.value();

  // The version is taken from what the key signed, never from the manifest alone: a manifest
  // that offers an old signed package as a newer version is refused before any download.
  auto refuse = [&](const std::string& why) {
    env.log("[update] refused " + found.version.substr(0, 64) + ": " + why);
    return RoundResult{Outcome::kRefused, why};
  };
  // This needs only the signature text from the manifest, so a wrong version is found without
  // fetching the package. The package bytes themselves are verified further down.
  const Result<std::string> comment = minisign::verify_trusted_comment(*key, found.signature);
  if (!comment) return refuse(comment.error());
  const auto version = signed_version(comment.value());
  if (!version) return refuse("the signature names no version");
  const std::string last = env.last_installed ? env.last_installed() : std::string();
  if (Result<void> allowed = check_signed_version(*version, found.version, config.current_version, last); !allowed)
    return refuse(allowed.error());

  // Asked before the download, so that an installation that cannot be replaced does not fetch the
  // whole package at every round.
  if (Result<void> can = env.installer.can_install(); !can) {
    env.log("[update] " + found.version + " is available but not installed: " + can.error());
    return {Outcome::kCannotInstall, can.error()};
  }
  env.log("[update] downloading " + found.version);

  // 3. Download into memory.
  HttpResult package = env.http_get(found.url, "application/octet-stream", kMaxPackageBytes);
  // A bad status is folded into the failure path here, so that the body of an error page is never
  // taken for a package.
  if (package && !ok_status(package.value().status))
    package = fail("Download request failed with status: " + std::to_string(package.value().status));
  if (!package) {
    env.log("[update] download failed: " + package.error());
    return {Outcome::kDownloadFailed, package.error()};
  }
  const std::string& body = package.value().body;

  // 4. Never cut off a playing station.
  while (env.playing->load()) {
    // Playback is looked at again once per kPlayingRecheck, so installing may start up to a minute
    // after it ends. A stop during the wait discards the package, which is held only in memory.
    if (!env.sleep(kPlayingRecheck)) return {Outcome::kStopped, {}};
  }

  // 5./6. Verify, then replace.
  env.log("[update] installing " + found.version);
  // The signature is checked over the same bytes that install receives below; nothing is fetched
  // or read again in between.
  if (Result<void> verified = minisign::verify(*key, found.signature, body); !verified) {
    env.log("[update] refused " + found.version + ": " + verified.error());
    return {Outcome::kInstallFailed, verified.error()};
  }
  if (Result<void> installed = env.installer.install(body); !installed) {
    env.log("[update] install failed: " + installed.error());
    return {Outcome::kInstallFailed, installed.error()};
  }

  // 7. Restart. The record comes first: should the new program still name an older version, the
  // next round refuses this one instead of installing it again and again.
  if (env.remember_installed) env.remember_installed(found.version);
  env.restart();
  return {Outcome::kRestarted, {}};
}

// kStopped is the one outcome that ends the loop; after any other, kRestarted included, it waits
// and tries again.
void update_loop(const Config& config, const Environment& env) {
  for (;;) {
    try {
      if (run_round(config, env).outcome == Outcome::kStopped) return;
    } catch (const std::exception&) {
      // A round that fails in an unforeseen way (out of memory for the package) is dropped
      // like any other failed round; the task itself keeps running.
    }
    // The wait stands outside the try block, so a round that threw is also followed by the full
    // interval instead of an immediate retry.
    if (!env.sleep(kRoundInterval)) return;
  }
}

// Fixed at compile time by the target, so a 32-bit build running on a 64-bit machine still names
// the 32-bit package.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
  return "linux-unknown";
#endif
}

}  // namespace velmoran::update
