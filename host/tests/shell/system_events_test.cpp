// The events the pages get from the system: resume from suspend from a stand-in for logind on a
// private bus, and the network monitor's availability changes.
#include "system_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bus_fixture.h"

namespace velmoran::shell {
namespace {

using Events = std::vector<std::pair<std::string, nlohmann::json>>;

SystemEvents::Emit recorder(Events& events) {
  return [&events](const std::string& event, const nlohmann::json& payload) { events.emplace_back(event, payload); };
}

TEST(SystemEvents, ResumeFromSuspendReachesThePages) {
  if (!test::have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon missing";
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  g_autoptr(GDBusConnection) logind = bus.connect();
  g_autoptr(GDBusConnection) ours = bus.connect();
  ASSERT_TRUE(logind && ours);
  // The stand-in owns logind's name, as the signal's sender must.
  bool owned = false;
  const guint name = g_bus_own_name_on_connection(
      logind, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned, nullptr);
  ASSERT_TRUE(test::iterate_until([&] { return owned; }));

  Events events;
  SystemEvents watcher(recorder(events), ours);
  // The subscription reaches the bus, and GDBus learns who owns logind's name, by messages on our
  // connection that it sends without waiting; a signal sent before they are through is dropped.
  // A round trip on that connection waits for them.
  g_autoptr(GVariant) subscribed =
      test::call(ours, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
  ASSERT_TRUE(subscribed);
  auto sleep = [&](bool going_down, const char* sender_path = "/org/freedesktop/login1") {
    g_dbus_connection_emit_signal(logind, nullptr, sender_path, "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", going_down), nullptr);
  };
  sleep(true);                                    // going to sleep: nothing for the pages
  sleep(false, "/org/freedesktop/login1/other");  // not the manager
  sleep(false);                                   // woken up
  ASSERT_TRUE(test::iterate_until([&] { return !events.empty(); }));
  // A round trip on the stand-in's connection makes sure every earlier signal has been seen.
  g_autoptr(GVariant) ping =
      test::call(ours, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
  ASSERT_NE(ping, nullptr);
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "system-resumed");
  EXPECT_TRUE(events[0].second.is_null());

  // A process that is not logind cannot fake it.
  g_autoptr(GDBusConnection) stranger = bus.connect();
  g_dbus_connection_emit_signal(stranger, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", FALSE), nullptr);
  sleep(false);
  ASSERT_TRUE(test::iterate_until([&] { return events.size() >= 2; }));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(events.size(), 2u);
  g_bus_unown_name(name);
}

TEST(SystemEvents, OnlyChangesOfTheNetworksAvailabilityReachThePages) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  const bool start = g_network_monitor_get_network_available(monitor);
  Events events;
  SystemEvents watcher(recorder(events), nullptr, monitor);
  // The monitor signals every change of the routes; only the availability flipping counts.
  for (const bool available : {start, !start, !start, start, start}) {
    g_signal_emit_by_name(monitor, "network-changed", available);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "network-changed");
  EXPECT_EQ(events[0].second, (nlohmann::json{{"available", !start}}));
  EXPECT_EQ(events[1].second, (nlohmann::json{{"available", start}}));
}

}  // namespace
}  // namespace velmoran::shell
