#pragma once
// The preferences store: a map of text to text loaded whole from `prefs.json` at start, answered
// from memory, and written back whole and atomically (prefs.tmp, fsync, rename) after every change.
// The writes happen on a writer thread of the store: a caller never waits on the disk unless it asks
// to. Changes that arrive while a write is under way are coalesced into the next write, which takes
// the whole map as it is then, so the file always ends with the newest value of every key.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "result.h"

namespace velmoran {

class PrefsStore {
 public:
  // Bounds: the file, and each value the page stores. A larger file is not read; a larger value,
  // or one that would make the file pass its bound, is refused with an error.
  static constexpr std::size_t kMaxFileBytes = std::size_t{4} * 1024 * 1024;
  static constexpr std::size_t kMaxValueBytes = std::size_t{1024} * 1024;

  // Creates `dir` with its missing parents and loads dir/prefs.json. Values of the wrong type are
  // dropped one by one. A file that cannot be read whole (malformed, too large, unreadable) gives
  // an empty map; such a file, and one that lost values, is kept aside as
  // "prefs.json.broken-<local time>" with one log line, so that nothing the listener had is lost.
  // Fails with "cannot create <dir>: <reason>" when the directory cannot be created.
  static Result<std::shared_ptr<PrefsStore>> open(const std::filesystem::path& dir);

  ~PrefsStore();  // finishes the writes still due
  PrefsStore(const PrefsStore&) = delete;
  PrefsStore& operator=(const PrefsStore&) = delete;

  std::optional<std::string> get(const std::string& key) const;
  // Stores the value at once (get() answers it from now on) and has the file rewritten. `done` runs
  // on the writer thread once a write that holds this value has ended, with its outcome.
  // A value past kMaxValueBytes, or one that would make the file pass kMaxFileBytes, is not stored:
  // `done` runs at once with the reason. A failed write gives the operating system's error text;
  // the value stays in memory for this run either way.
  void set_async(const std::string& key, const std::string& value, std::function<void(Result<void>)> done);
  // set_async() and a wait for its outcome.
  Result<void> set(const std::string& key, const std::string& value);
  // Waits until every change made so far is on the disk (or its write failed). Called at quit.
  void flush();

  const std::filesystem::path& path() const { return path_; }
  std::map<std::string, std::string> snapshot() const;

  // The file form: an indented JSON object of strings, no line break after the closing brace.
  static std::string serialise(const std::map<std::string, std::string>& map);
  // Reading of the file form: nullopt when the text is not one JSON object. Members whose value is
  // not a string, or is longer than kMaxValueBytes, are left out and their keys put in `dropped`.
  static std::optional<std::map<std::string, std::string>> parse(const std::string& text,
                                                                 std::vector<std::string>* dropped = nullptr);

 private:
  PrefsStore(std::filesystem::path path, std::map<std::string, std::string> map);
  void writer_loop();
  Result<void> write_now(const std::string& text);

  std::filesystem::path path_;
  std::filesystem::path tmp_path_;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, std::string> map_;
  std::condition_variable changed_;                         // a change is due, or the store is closing
  std::condition_variable written_;                         // a write has ended
  std::vector<std::function<void(Result<void>)>> waiting_;  // callers whose change is not written yet
  unsigned long long version_ = 0;                          // of the map: counts the changes
  unsigned long long on_disk_ = 0;                          // the version of the last write that ended
  std::size_t bytes_ = 0;                                   // of the map's keys and values
  bool closing_ = false;
  std::thread writer_;  // started at the first change

 public:
  // Tests: runs on the writer thread before each write, outside the lock.
  std::function<void()> before_write_for_test;
};

}  // namespace velmoran
