#include "prefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "http_request.h"

namespace velmoran {
namespace {

using json = nlohmann::json;

std::string os_error(int err) { return std::strerror(err); }

// Writes the whole text to a new file at `path` (0666 before the umask) and flushes it to the disk.
// What lies at `path` from an earlier failed write is removed first, and the file is then created
// exclusively without following links: a link planted there, or in the moment between, makes the
// write fail instead of redirecting it. Returns the operating system's error text on failure.
std::optional<std::string> write_file(const std::filesystem::path& path, const std::string& text) {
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
  return std::nullopt;
}

}  // namespace

PrefsStore::PrefsStore(std::filesystem::path path, std::map<std::string, std::string> map)
    : path_(std::move(path)), map_(std::move(map)) {
  tmp_path_ = path_;
  tmp_path_.replace_extension("tmp");
}

std::shared_ptr<PrefsStore> PrefsStore::open(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
  if (!std::filesystem::is_directory(dir, ec)) {
    throw std::runtime_error("cannot create " + dir.string() + ": " + std::strerror(ENOTDIR));
  }
  std::filesystem::path path = dir / "prefs.json";
  std::map<std::string, std::string> map;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in.bad()) {
      if (auto parsed = parse(ss.str())) map = std::move(*parsed);
    }
  }
  return std::shared_ptr<PrefsStore>(new PrefsStore(std::move(path), std::move(map)));
}

std::optional<std::map<std::string, std::string>> PrefsStore::parse(const std::string& text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;  // a byte order mark is not JSON
  if (json_text_too_deep(text, kJsonDepthLimit)) return std::nullopt;
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) return std::nullopt;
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
  if (writer_.joinable()) writer_.join();
}

void PrefsStore::set_async(const std::string& key, const std::string& value, std::function<void(WriteResult)> done) {
  {
    std::lock_guard lock(mutex_);
    map_[key] = value;
    ++version_;
    if (done) waiting_.push_back(std::move(done));
    if (!writer_.joinable()) writer_ = std::thread([this] { writer_loop(); });
  }
  changed_.notify_one();
}

PrefsStore::WriteResult PrefsStore::set(const std::string& key, const std::string& value) {
  struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    std::optional<WriteResult> result;
  };
  auto outcome = std::make_shared<Outcome>();
  set_async(key, value, [outcome](WriteResult r) {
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
    const WriteResult result = write_now(text);
    for (auto& fn : done) fn(result);
    lock.lock();
    on_disk_ = version;
    written_.notify_all();
  }
}

PrefsStore::WriteResult PrefsStore::write_now(const std::string& text) {
  if (auto err = write_file(tmp_path_, text)) return err;
  if (::rename(tmp_path_.c_str(), path_.c_str()) != 0) return os_error(errno);
  return std::nullopt;
}

}  // namespace velmoran
