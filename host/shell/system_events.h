#pragma once
// Events of the system that the pages react to:
//   "network-changed" { "available": bool }  when the network's availability changes (GNetworkMonitor)
//   "system-resumed"  null                    after resume from suspend (logind's PrepareForSleep(false))

#include <gio/gio.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "gobject_ptr.h"

namespace velmoran::shell {

class SystemEvents {
 public:
  using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;

  // `system_bus` may be null (no system bus: resume is not watched); `monitor` null takes the
  // default network monitor.
  SystemEvents(Emit emit, GDBusConnection* system_bus, GNetworkMonitor* monitor = nullptr);
  ~SystemEvents();
  SystemEvents(const SystemEvents&) = delete;
  SystemEvents& operator=(const SystemEvents&) = delete;

  // The system bus (a reference of the caller's), or null with one log line when there is none.
  static GDBusConnection* connect_system_bus();

 private:
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  static void on_prepare_for_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                                   GVariant* parameters, gpointer self);

  Emit emit_;
  GObjectPtr<GNetworkMonitor> monitor_;
  SignalConnection network_changed_;
  bool available_;
  BusSubscription prepare_for_sleep_;
};

}  // namespace velmoran::shell
