/*
 * Turns two system signals into events passed to one emit callback: network changes, filtered down
 * to real changes of availability, and the end of a suspend. Both handlers get the object as a raw
 * pointer, so the destructor detaches them before it gives up its references. Without a system bus
 * only the network half works.
 */
#include "system_events.h"

#include "log.h"

namespace velmoran::shell {

SystemEvents::SystemEvents(Emit emit, GDBusConnection* system_bus, GNetworkMonitor* monitor) : emit_(std::move(emit)) {
  monitor_ = G_NETWORK_MONITOR(g_object_ref(monitor ? monitor : g_network_monitor_get_default()));
  // Read before the handler is connected, so the first signal is compared with the real state. The
  // starting value itself is not emitted.
  available_ = g_network_monitor_get_network_available(monitor_);
  network_handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
  if (system_bus) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(system_bus));
    sleep_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, this, nullptr);
  }
}

SystemEvents::~SystemEvents() {
  // The default monitor is shared and can outlive this object, so dropping the reference alone
  // would not stop the callbacks.
  if (network_handler_) g_signal_handler_disconnect(monitor_, network_handler_);
  g_object_unref(monitor_);
  if (bus_) {
    g_dbus_connection_signal_unsubscribe(bus_, sleep_subscription_);
    g_object_unref(bus_);
  }
}

GDBusConnection* SystemEvents::connect_system_bus() {
  g_autoptr(GError) error = nullptr;
  // The caller owns the returned reference; the constructor takes one of its own.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    log_line(std::string("[shell] no system bus, resume from suspend is not watched: ") +
             (error ? error->message : "?"));
  }
  return bus;
}

// The monitor signals every change of the routes; the pages hear only the availability changing.
void SystemEvents::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  auto* me = static_cast<SystemEvents*>(self);
  const bool now = available != FALSE;
  // A switch between two working networks can signal available twice, and the second stops here.
  if (now == me->available_) return;
  me->available_ = now;
  log_line(std::string("[shell] network ") + (now ? "available" : "unavailable"));
  me->emit_("network-changed", nlohmann::json{{"available", now}});
}

void SystemEvents::on_prepare_for_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                                        GVariant* parameters, gpointer self) {
  // g_variant_get needs a matching type, so a signal of another shape is ignored.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  // logind sends true before the suspend and false after it; only the latter is passed on.
  if (sleeping) return;
  log_line("[shell] resumed from suspend");
  static_cast<SystemEvents*>(self)->emit_("system-resumed", nullptr);
}

}  // namespace velmoran::shell
