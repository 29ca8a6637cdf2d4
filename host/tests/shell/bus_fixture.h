#pragma once
// A private D-Bus session bus for shell tests, and helpers that wait on the main context while
// the code under test answers on the same thread.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmoran::test {

// Starts `dbus-daemon --session` listening on a socket file in a fresh temporary directory;
// stops it and removes the directory on destruction. address() is empty when it could not start.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }
  // A new connection to this bus (owned by the caller).
  GDBusConnection* connect() const;

 private:
  GSubprocess* daemon_ = nullptr;
  std::string dir_;
  std::string address_;
};

// Runs the main context until `done` is true; false when it was not within the (generous) limit,
// which only guards against hanging forever.
inline bool iterate_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));

struct ProgramResult {
  bool ran = false;
  int exit_status = -1;
  std::string out, err;
};

// Runs a program with DBUS_SESSION_BUS_ADDRESS set to `bus_address`, iterating the main context
// while it runs so that servers on this thread answer it.
inline ProgramResult run_program(const std::vector<std::string>& argv, const std::string& bus_address,
                                 std::chrono::seconds limit = std::chrono::seconds(30),
                                 const std::vector<std::pair<std::string, std::string>>& env = {});

// Whether a program can be found on PATH.
inline bool have_program(const char* name);

// What a child test process printed after `tag` on its line ("<missing>" when it printed none).
inline std::string line_after(const std::string& out, const std::string& tag);

// A method call answered while the main context runs; null on error (message in *error_text).
inline GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
                      GVariant* params, std::string* error_text = nullptr);

inline std::string trim(std::string s);

// Points the process's session bus at one private bus that lives until the process ends: GLib
// makes its session connection once, so the suites of one process share it. Null without
// dbus-daemon.
inline const PrivateBus* shared_session_bus();

inline PrivateBus::PrivateBus() {
  g_autoptr(GError) error = nullptr;
  g_autofree char* dir = g_dir_make_tmp("velmoran-bus-XXXXXX", &error);
  if (!dir) return;
  dir_ = dir;
  const std::string listen = "--address=unix:dir=" + dir_;
  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  // The bus ends with the test process, even when the test crashes.
  g_subprocess_launcher_set_child_setup(
      launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
  daemon_ = g_subprocess_launcher_spawn(launcher, &error, "dbus-daemon", "--session", "--nofork", "--print-address=1",
                                        listen.c_str(), nullptr);
  if (!daemon_) return;
  g_autoptr(GDataInputStream) lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
  g_autofree char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
  if (line) address_ = trim(line);
}

inline PrivateBus::~PrivateBus() {
  if (daemon_) {
    g_subprocess_send_signal(daemon_, SIGTERM);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }
  if (!dir_.empty()) {
    if (GDir* d = g_dir_open(dir_.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(d)) {
        g_autofree char* path = g_build_filename(dir_.c_str(), name, nullptr);
        g_remove(path);
      }
      g_dir_close(d);
    }
    g_rmdir(dir_.c_str());
  }
}

inline GDBusConnection* PrivateBus::connect() const {
  return g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

inline bool iterate_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Wake up now and then so that the limit is checked even when nothing happens.
    bool ticked = false;
    guint tick = g_timeout_add(
        50,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &ticked);
    g_main_context_iteration(nullptr, TRUE);
    if (!ticked) g_source_remove(tick);
  }
  return true;
}

inline ProgramResult run_program(const std::vector<std::string>& argv, const std::string& bus_address,
                                 std::chrono::seconds limit,
                                 const std::vector<std::pair<std::string, std::string>>& env) {
  ProgramResult result;
  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), TRUE);
  for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  std::vector<const char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) proc = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  if (!proc) {
    result.err = error->message;
    return result;
  }
  struct State {
    bool done = false;
    char* out = nullptr;
    char* err = nullptr;
  } state;
  g_subprocess_communicate_utf8_async(
      proc, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &s->out, &s->err, nullptr);
        s->done = true;
      },
      &state);
  if (!iterate_until([&] { return state.done; }, limit)) {
    g_subprocess_force_exit(proc);
    iterate_until([&] { return state.done; });
    return result;
  }
  result.ran = true;
  result.exit_status = g_subprocess_get_if_exited(proc) ? g_subprocess_get_exit_status(proc) : -1;
  result.out = state.out ? state.out : "";
  result.err = state.err ? state.err : "";
  g_free(state.out);
  g_free(state.err);
  return result;
}

inline std::string line_after(const std::string& out, const std::string& tag) {
  const auto at = out.find(tag);
  if (at == std::string::npos) return "<missing>";
  const auto end = out.find('\n', at);
  return out.substr(at + tag.size(), end - at - tag.size());
}

inline bool have_program(const char* name) {
  g_autofree char* path = g_find_program_in_path(name);
  return path != nullptr;
}

inline GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
                      GVariant* params, std::string* error_text) {
  struct State {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } state;
  g_dbus_connection_call(
      bus, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        g_autoptr(GError) error = nullptr;
        s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (error) s->error = error->message;
        s->done = true;
      },
      &state);
  iterate_until([&] { return state.done; });
  if (error_text) *error_text = state.error;
  return state.reply;
}

inline const PrivateBus* shared_session_bus() {
  static const PrivateBus* const bus = []() -> const PrivateBus* {
    if (!have_program("dbus-daemon")) return nullptr;
    auto* started = new PrivateBus();  // stays: the session connection may be used up to the end
    if (started->address().empty()) return nullptr;
    g_setenv("DBUS_SESSION_BUS_ADDRESS", started->address().c_str(), TRUE);
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) return nullptr;
    g_dbus_connection_set_exit_on_close(session, FALSE);  // the bus ends before the process
    return started;  // GLib keeps the session connection; the reference taken here stays with it
  }();
  return bus;
}

inline std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace velmoran::test
