#pragma once
// One instance per user when no session bus is reachable (GtkApplication covers the usual case):
// an flock on <runtime dir>/<app id>.lock, and a 0600 unix socket beside it through which a second
// launch asks the first one to show its window.

#include <gio/gio.h>

#include <functional>
#include <string>

namespace velmoran::shell {

class LockFileInstance {
 public:
  enum class Role { Primary, Secondary, Failed };

  explicit LockFileInstance(const std::string& dir, const std::string& app_id);
  ~LockFileInstance();
  LockFileInstance(const LockFileInstance&) = delete;
  LockFileInstance& operator=(const LockFileInstance&) = delete;

  // Takes the lock. As primary, listens for hand-overs and calls `on_reopen` on the main loop.
  // As secondary, asks the primary to show its window and returns Secondary.
  Role acquire(std::function<void()> on_reopen);

 private:
  std::string lock_path_;
  std::string socket_path_;
  int lock_fd_ = -1;
  GSocketService* service_ = nullptr;
  std::function<void()> on_reopen_;
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);
};

}  // namespace velmoran::shell
