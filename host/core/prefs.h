#pragma once
// The preferences store: a map of text to text loaded whole from `prefs.json` at start, answered
// from memory, and written back whole and atomically (prefs.tmp, fsync, rename) on every change.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmoran {

class PrefsStore {
 public:
  // Creates `dir` with its missing parents and loads dir/prefs.json. A missing, unreadable or
  // malformed file gives an empty map. Throws std::runtime_error when the directory cannot be created.
  static std::shared_ptr<PrefsStore> open(const std::filesystem::path& dir);

  std::optional<std::string> get(const std::string& key) const;
  // Stores the value and rewrites the file. Returns the operating system's error text when the file
  // cannot be written or renamed; the value stays in memory for this run either way.
  std::optional<std::string> set(const std::string& key, const std::string& value);

  const std::filesystem::path& path() const { return path_; }
  std::map<std::string, std::string> snapshot() const;

  // The file form: an indented JSON object of strings, no line break after the closing brace.
  static std::string serialise(const std::map<std::string, std::string>& map);
  // Strict reading of the file form; nullopt when the text is not one object of strings.
  static std::optional<std::map<std::string, std::string>> parse(const std::string& text);

 private:
  PrefsStore(std::filesystem::path path, std::map<std::string, std::string> map);
  std::filesystem::path path_;
  std::filesystem::path tmp_path_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> map_;
};

}  // namespace velmoran
