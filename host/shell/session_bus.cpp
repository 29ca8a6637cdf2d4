#include "session_bus.h"

#include <gio/gio.h>

#include <optional>
#include <string>

namespace velmoran::shell {
namespace {
std::optional<std::string> g_saved_bus_address;
bool g_detached = false;
}  // namespace

void detach_web_processes_from_session_bus() {
  if (g_detached) return;
  g_detached = true;
  // This process keeps its connection: GDBus hands out the same connection for the session bus
  // as long as it lives, whatever the environment says later. This reference lasts as long as the
  // process, as the environment change does.
  static GDBusConnection* const kept = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  (void)kept;
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS")) g_saved_bus_address = address;
  // An unset address would let GDBus fall back to $XDG_RUNTIME_DIR/bus: name one that cannot work.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
}

const char* session_bus_address_for_children() { return g_saved_bus_address ? g_saved_bus_address->c_str() : nullptr; }

}  // namespace velmoran::shell
