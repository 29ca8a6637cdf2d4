/*
 * Decides by a non-blocking file lock whether this process is the primary, and lets a later launch
 * reach it over a socket. The lock alone settles the role; the socket only carries the request to
 * reopen. The callback given to acquire() is kept in the object and run by on_incoming() for each
 * connection, so the object must outlive its use on the main loop.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"

namespace velmoran::shell {

LockFileInstance::LockFileInstance(const std::string& dir, const std::string& app_id)
    : lock_path_(dir + "/" + app_id + ".lock"), socket_path_(dir + "/" + app_id + ".sock") {}

// Only a primary has service_ set, so a secondary leaves the primary's socket file alone. The file
// goes before the lock is released; otherwise a successor could take the lock and have its new
// socket deleted.
LockFileInstance::~LockFileInstance() {
  if (service_) {
    g_socket_service_stop(service_);
    g_object_unref(service_);
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

// The connection itself is the request: the bytes sent are not read.
gboolean LockFileInstance::on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self) {
  auto* me = static_cast<LockFileInstance*>(self);
  if (me->on_reopen_) me->on_reopen_();
  return FALSE;  // the connection closes; the request carries nothing else
}

LockFileInstance::Role LockFileInstance::acquire(std::function<void()> on_reopen) {
  lock_fd_ = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    log_line("[instance] cannot open " + lock_path_ + ": " + std::strerror(errno));
    return Role::Failed;
  }
  // The kernel drops this lock when its holder dies, so a leftover lock file blocks nobody.
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    // Another copy runs: ask it to show its window. The primary may still be starting, so try a few times.
    for (int attempt = 0; attempt < 20; ++attempt) {
      g_autoptr(GSocketClient) client = g_socket_client_new();
      g_autoptr(GSocketAddress) address = g_unix_socket_address_new(socket_path_.c_str());
      g_autoptr(GSocketConnection) conn =
          g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
      if (conn) {
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
        g_output_stream_write_all(out, "show\n", 5, nullptr, nullptr, nullptr);
        return Role::Secondary;
      }
      // Twenty failed attempts wait about 2 seconds in total (20 x 100 ms), blocking the caller.
      g_usleep(gulong{100} * 1000);
    }
    return Role::Secondary;
  }
  on_reopen_ = std::move(on_reopen);
  unlink(socket_path_.c_str());  // left over from a copy that died; we hold the lock now
  service_ = g_socket_service_new();
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(socket_path_.c_str());
  // The mask applies while bind creates the socket file, so group and others have no access even
  // before the chmod.
  mode_t old = umask(0077);
  g_autoptr(GError) error = nullptr;
  gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                              G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  umask(old);
  if (!ok) {
    log_line("[instance] cannot listen on " + socket_path_ + ": " + (error ? error->message : "?"));
    return Role::Primary;
  }
  chmod(socket_path_.c_str(), 0600);
  g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_);
  return Role::Primary;
}

}  // namespace velmoran::shell
