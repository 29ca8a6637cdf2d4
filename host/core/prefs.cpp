#include "prefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "http_request.h"
#include "log.h"

namespace velmoran {
namespace {

using json = nlohmann::json;

Failure os_error(int err) { return fail(std::strerror(err), err); }

// Writes the whole text to a new file at `path` (0666 before the umask) and flushes it to the disk.
// What lies at `path` from an earlier failed write is removed first, and the file is then created
// exclusively without following links: a link planted there, or in the moment between, makes the
// write fail instead of redirecting it. Fails with the operating system's error text.
Result<void> write_file(const std::filesystem::path& path, const std::string& text) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  if (::close(fd) != 0) return os_error(errno);
  return succeeded();
}

// A name beside `path` for a file kept aside: "prefs.json.broken-20270103-151500", and "-2"... when
// that is taken.
std::filesystem::path aside_name(const std::filesystem::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32] = "";
  // strftime() fails only when the text does not fit, which this one always does.
  if (std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) stamp[0] = '\0';
  std::filesystem::path name = path.string() + ".broken-" + stamp;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(name)); ++n) {
    name = path.string() + ".broken-" + stamp + "-" + std::to_string(n);
  }
  return name;
}

// Moves the file aside (when `copy`, writes a copy of `text` there instead) and says so in one line.
void keep_aside(const std::filesystem::path& path, const std::string& why, bool copy, const std::string& text) {
  const std::filesystem::path aside = aside_name(path);
  Result<void> kept = succeeded();
  if (copy) {
    kept = write_file(aside, text);
  } else if (::rename(path.c_str(), aside.c_str()) != 0) {
    kept = os_error(errno);
  }
  if (!kept) {
    log_line("[prefs] " + path.filename().string() + " " + why + "; it could not be kept aside (" + kept.error() +
             ") and is replaced at the next change");
  } else {
    log_line("[prefs] " + path.filename().string() + " " + why + "; kept as " + aside.filename().string());
  }
}

std::size_t bytes_of(const std::map<std::string, std::string>& map) {
  std::size_t n = 0;
  for (const auto& [k, v] : map) n += k.size() + v.size();
  return n;
}

}  // namespace

PrefsStore::PrefsStore(std::filesystem::path path, std::map<std::string, std::string> map)
    : path_(std::move(path)), map_(std::move(map)) {
  // prefs.json gets prefs.tmp beside it; being in the same directory lets rename replace the file
  // in one step.
  tmp_path_ = path_;
  tmp_path_.replace_extension("tmp");
}

Result<std::shared_ptr<PrefsStore>> PrefsStore::open(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message(), ec.value());
  if (!std::filesystem::is_directory(dir, ec)) {
    return fail("cannot create " + dir.string() + ": " + std::strerror(ENOTDIR), ENOTDIR);
  }
  std::filesystem::path path = dir / "prefs.json";
  std::map<std::string, std::string> map;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    // No file (the first start) is nothing to say; another reason is.
    if (ec != std::errc::no_such_file_or_directory) log_line("[prefs] cannot read prefs.json: " + ec.message());
  } else if (size > kMaxFileBytes) {
    keep_aside(path, "is larger than " + std::to_string(kMaxFileBytes) + " bytes", false, {});
  } else {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in || in.bad()) {
      log_line("[prefs] cannot read prefs.json: " + os_error(errno).why);
    } else {
      const std::string text = ss.str();
      std::vector<std::string> dropped;
      if (auto parsed = parse(text, &dropped)) {
        map = std::move(*parsed);
        if (!dropped.empty()) {
          std::string keys;
          for (const auto& k : dropped) keys += (keys.empty() ? "" : ", ") + k.substr(0, 64);
          keep_aside(
              path, "had " + std::to_string(dropped.size()) + " value(s) that are not texts or too long (" + keys + ")",
              true, text);
        }
      } else if (!text.empty()) {
        keep_aside(path, "is not a JSON object of texts", false, {});
      }
    }
  }
  auto store = std::shared_ptr<PrefsStore>(new PrefsStore(std::move(path), std::move(map)));
  store->bytes_ = bytes_of(store->map_);
  return store;
}

std::optional<std::map<std::string, std::string>> PrefsStore::parse(const std::string& text,
                                                                    std::vector<std::string>* dropped) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;  // a byte order mark is not JSON
  if (json_text_too_deep(text, kJsonDepthLimit)) return std::nullopt;
  // A key that occurs twice keeps its last value, as the parser gives it.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string() || value.get_ref<const std::string&>().size() > kMaxValueBytes) {
      if (dropped) dropped->push_back(key);
      continue;
    }
    map[key] = value.get<std::string>();
  }
  return map;
}

std::string PrefsStore::serialise(const std::map<std::string, std::string>& map) {
  return json(map).dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> PrefsStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> PrefsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return map_;
}

PrefsStore::~PrefsStore() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  // The writer leaves its loop only when nothing is due, so changes already set get their write
  // attempt before the members are destroyed.
  if (writer_.joinable()) writer_.join();
}

void PrefsStore::set_async(const std::string& key, const std::string& value, std::function<void(Result<void>)> done) {
  std::unique_lock lock(mutex_);
  const auto old = map_.find(key);
  const std::size_t before = old == map_.end() ? 0 : key.size() + old->second.size();
  const std::size_t after = bytes_ - before + key.size() + value.size();
  constexpr std::size_t kTextBytes = kMaxFileBytes / 2;  // the file's escapes may double what the texts hold
  std::string refused;
  if (value.size() > kMaxValueBytes || key.size() > kMaxValueBytes) {
    refused = "value too large: more than " + std::to_string(kMaxValueBytes) + " bytes";
  } else if (after > kTextBytes && after > bytes_) {
    refused = "preferences full: more than " + std::to_string(kTextBytes) + " bytes of texts";
  }
  if (!refused.empty()) {
    lock.unlock();
    log_line("[prefs] refused " + key.substr(0, 64) + ": " + refused);
    if (done) done(fail(std::move(refused)));
    return;
  }
  bytes_ = after;
  map_[key] = value;
  ++version_;
  if (done) waiting_.push_back(std::move(done));
  if (!writer_.joinable()) writer_ = std::thread([this] { writer_loop(); });
  lock.unlock();
  changed_.notify_one();
}

Result<void> PrefsStore::set(const std::string& key, const std::string& value) {
  struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<void>> result;
  };
  auto outcome = std::make_shared<Outcome>();
  set_async(key, value, [outcome](Result<void> r) {
    std::lock_guard lock(outcome->m);
    outcome->result = std::move(r);
    outcome->cv.notify_all();
  });
  std::unique_lock lock(outcome->m);
  outcome->cv.wait(lock, [&] { return outcome->result.has_value(); });
  return *outcome->result;
}

void PrefsStore::flush() {
  std::unique_lock lock(mutex_);
  // Fixed on entry, so changes made during the wait do not prolong it.
  const auto due = version_;
  written_.wait(lock, [&] { return on_disk_ >= due; });
}

// One writer: each write takes the whole map as it is when the write starts, and the writes happen
// one after another, so a later image always replaces an earlier one and a file image never mixes
// two states.
void PrefsStore::writer_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || version_ != on_disk_; });
    if (version_ == on_disk_) return;  // closing with nothing due
    const auto version = version_;
    const std::string text = serialise(map_);
    auto done = std::move(waiting_);
    waiting_.clear();
    lock.unlock();
    if (before_write_for_test) before_write_for_test();
    const Result<void> result = write_now(text);
    if (!result) log_line("[prefs] cannot write prefs.json: " + result.error());
    for (auto& fn : done) fn(result);
    lock.lock();
    on_disk_ = version;
    written_.notify_all();
  }
}

Result<void> PrefsStore::write_now(const std::string& text) {
  if (Result<void> written = write_file(tmp_path_, text); !written) return written;
  if (::rename(tmp_path_.c_str(), path_.c_str()) != 0) return os_error(errno);
  return succeeded();
}

}  // namespace velmoran
