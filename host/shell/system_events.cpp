/*
 * Passes two kinds of system signal on to the emit callback: network changes from GNetworkMonitor
 * and PrepareForSleep from logind. The constructor stores the current availability before it
 * connects, so the network handler has a value to compare with from its first call. Both handlers
 * are static and get the object back as a raw pointer, so the object must stay in place while they
 * are connected.
 */
#include "system_events.h"

#include "log.h"

namespace velmoran::shell {

SystemEvents::SystemEvents(Emit emit, GDBusConnection* system_bus, GNetworkMonitor* monitor)
    : emit_(std::move(emit)), monitor_(ref_object(monitor ? monitor : g_network_monitor_get_default())) {
  available_ = g_network_monitor_get_network_available(monitor_.get());
  network_changed_ = SignalConnection(
      monitor_.get(), g_signal_connect(monitor_.get(), "network-changed", G_CALLBACK(on_network_changed), this));
  if (system_bus) {
    prepare_for_sleep_ = BusSubscription(
        system_bus,
        g_dbus_connection_signal_subscribe(system_bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                           "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, this, nullptr));
  }
}

// Members go in reverse order of declaration: both signal holders are destroyed before the monitor
// and the callback they use.
SystemEvents::~SystemEvents() = default;

GDBusConnection* SystemEvents::connect_system_bus() {
  g_autoptr(GError) error = nullptr;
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
  // With available_ true, a route change that reports TRUE ends here; FALSE goes on and is emitted
  // once.
  if (now == me->available_) return;
  me->available_ = now;
  log_line(std::string("[shell] network ") + (now ? "available" : "unavailable"));
  me->emit_("network-changed", nlohmann::json{{"available", now}});
}

void SystemEvents::on_prepare_for_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                                        GVariant* parameters, gpointer self) {
  // g_variant_get needs a matching type, so a signal of another shape is dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  // True announces the coming suspend; only the false after it is passed on.
  if (sleeping) return;
  log_line("[shell] resumed from suspend");
  static_cast<SystemEvents*>(self)->emit_("system-resumed", nullptr);
}

}  // namespace velmoran::shell
