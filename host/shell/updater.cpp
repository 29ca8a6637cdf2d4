#include "updater.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "deployment.h"
#include "log.h"
#include "update.h"
#include "update_http.h"
#include "update_install.h"

namespace velmoran {
namespace {

// The arguments this process was started with, as the kernel recorded them.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

// Replaces the process image with the (new) executable at the same path, same arguments and
// environment. Returns only when exec fails.
void restart_with(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  std::string fallback = executable.string();
  if (argv.empty()) argv.push_back(fallback.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  log_line(std::string("[update] restart failed: ") + std::strerror(errno));
}

}  // namespace

void start_update_task(std::atomic<bool>& playing) {
  curl_global_init(CURL_GLOBAL_DEFAULT);

  update::Config config;
  config.manifest_url = deployment::kUpdateManifestUrl;
  config.public_key = deployment::kUpdatePublicKey;
  config.current_version = deployment::kAppVersion;
  config.platform_key = update::platform_key();

  // Resolved now: once the file is replaced, /proc/self/exe names the deleted old one.
  std::filesystem::path executable = update::running_executable();
  std::vector<std::string> args = own_arguments();

  update::Environment env;
  env.http_get = [](const std::string& url, const std::string& accept, std::size_t max_bytes) {
    update::HttpLimits limits;
    if (max_bytes <= update::kMaxManifestBytes) limits.total_timeout = std::chrono::seconds(60);
    return update::curl_get(url, accept, max_bytes, limits);
  };
  env.sleep = [](std::chrono::seconds s) {
    std::this_thread::sleep_for(s);
    return true;
  };
  env.playing = &playing;
  env.installer.can_install = [executable] { return update::replace_blocker(executable); };
  env.installer.install = [executable](std::string_view package) {
    return update::replace_executable(executable, package);
  };
  env.restart = [executable, args] { restart_with(executable, args); };
  env.log = [](std::string_view line) { log_line(line); };

  std::thread([config = std::move(config), env = std::move(env)] { update::update_loop(config, env); }).detach();
}

}  // namespace velmoran
