#include "updater.h"

#include <curl/curl.h>
#include <glib.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "deployment.h"
#include "log.h"
#include "update.h"
#include "update_http.h"
#include "update_install.h"

namespace velmoran {
namespace {

// A NUL-separated list from /proc/self: "cmdline" holds the arguments and "environ" the
// environment this process was started with (later setenv calls do not show there).
std::vector<std::string> own_start_list(const char* proc_file) {
  std::ifstream in(proc_file, std::ios::binary);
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

std::vector<char*> c_list(const std::vector<std::string>& items) {
  std::vector<char*> list;
  list.reserve(items.size() + 1);
  for (const auto& item : items) list.push_back(const_cast<char*>(item.c_str()));
  list.push_back(nullptr);
  return list;
}

// Replaces the process image with the (new) executable at the same path, started as this
// process was: same arguments, same environment as at start (the running program changes its
// own environment, for example the session bus address its web processes inherit). No
// descriptor of this process is passed on. Returns only when exec fails.
void restart_with(const std::filesystem::path& executable, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment) {
  std::vector<std::string> arguments = args;
  if (arguments.empty()) arguments.push_back(executable.string());
  std::vector<char*> argv = c_list(arguments);
  std::vector<char*> envp = c_list(environment);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(executable.c_str(), argv.data(), envp.data());
  log_line(std::string("[update] restart failed: ") + std::strerror(errno));
}

// The version installed last, kept beside the preferences: read at every round, written before
// the restart (atomically, under a fresh temporary name).
std::string installed_record_path() {
  g_autofree char* path = g_build_filename(g_get_user_config_dir(), deployment::kAppId, "update-installed", nullptr);
  return path;
}

std::string read_installed_record(const std::string& path) {
  g_autofree char* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr) || length > 256) return {};
  std::string version(text, length);
  while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
  return version;
}

void write_installed_record(const std::string& path, const std::string& version) {
  g_autoptr(GError) error = nullptr;
  const std::string text = version + "\n";
  if (!g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error))
    log_line(std::string("[update] cannot keep the installed version: ") + error->message);
}

}  // namespace

// Asked by the task's waits and requests: the program is ending.
struct UpdateTask::Stop {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> requested{false};

  // Waits `duration`; false when the task is to end.
  bool sleep(std::chrono::seconds duration) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, duration, [this] { return requested.load(); });
  }
  void request() {
    {
      std::lock_guard lock(mutex);
      requested = true;
    }
    changed.notify_all();
  }
};

UpdateTask::UpdateTask(const std::atomic<bool>& playing, std::function<void()> before_restart)
    : stop_(std::make_shared<Stop>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);

  update::Config config;
  config.manifest_url = deployment::kUpdateManifestUrl;
  config.public_key = deployment::kUpdatePublicKey;
  config.current_version = deployment::kAppVersion;
  config.platform_key = update::platform_key();

  // Resolved now: once the file is replaced, /proc/self/exe names the deleted old one.
  std::filesystem::path executable = update::running_executable();
  std::vector<std::string> args = own_start_list("/proc/self/cmdline");
  std::vector<std::string> environment = own_start_list("/proc/self/environ");

  update::Environment env;
  env.http_get = [stop = stop_](const std::string& url, const std::string& accept, std::size_t max_bytes) {
    update::HttpLimits limits;
    limits.cancel = &stop->requested;
    if (max_bytes <= update::kMaxManifestBytes) limits.total_timeout = std::chrono::seconds(60);
    return update::curl_get(url, accept, max_bytes, limits);
  };
  env.sleep = [stop = stop_](std::chrono::seconds s) { return stop->sleep(s); };
  env.playing = &playing;
  env.installer.can_install = [executable] { return update::check_replaceable(executable); };
  env.installer.install = [executable](std::string_view package) {
    return update::replace_executable(executable, package);
  };
  const std::string record = installed_record_path();
  env.last_installed = [record] { return read_installed_record(record); };
  env.remember_installed = [record](const std::string& version) { write_installed_record(record, version); };
  env.restart = [executable, args, environment, before_restart = std::move(before_restart)] {
    if (before_restart) before_restart();
    restart_with(executable, args, environment);
  };
  // A request cut short by the end of the program is no failure worth a line.
  env.log = [stop = stop_](std::string_view line) {
    if (!stop->requested) log_line(line);
  };

  thread_ = std::thread([config = std::move(config), env = std::move(env)] { update::update_loop(config, env); });
}

UpdateTask::~UpdateTask() {
  stop_->request();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velmoran
