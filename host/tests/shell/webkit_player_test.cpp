// WebKit publishes an MPRIS player of its own from a web process that plays a media element.
// With the web processes detached from the session bus, only the program's own player is there.
//
// The detachment changes this process's environment for good, so each case runs in a child
// process (this test binary again, filtered to the probe) on a private bus of its own. Needs a
// display (run under xvfb-run); skipped without one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "deployment.h"
#include "mpris.h"
#include "session_bus.h"

namespace velmoran::shell {
namespace {

constexpr const char* kProbeMode = "VELMORAN_WEBKIT_PROBE";
constexpr const char* kMprisPrefix = "org.mpris.MediaPlayer2.";

// A 3-second 440 Hz tone as a WAV file (8 kHz, 16-bit mono).
std::string tone_wav() {
  const std::uint32_t rate = 8000, samples = rate * 3, data_size = samples * 2;
  std::string w;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w += char((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    w += char(v & 0xff);
    w += char(v >> 8);
  };
  w += "RIFF";
  u32(36 + data_size);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  w += "data";
  u32(data_size);
  for (std::uint32_t i = 0; i < samples; ++i)
    u16(std::uint16_t(std::int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate))));
  return w;
}

std::vector<std::string> mpris_names(GDBusConnection* bus) {
  std::vector<std::string> names;
  g_autoptr(GVariant) reply =
      test::call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
  if (!reply) return names;
  g_autoptr(GVariantIter) it = nullptr;
  g_variant_get(reply, "(as)", &it);
  const char* name = nullptr;
  while (g_variant_iter_next(it, "&s", &name)) {
    if (g_str_has_prefix(name, kMprisPrefix)) names.emplace_back(name);
  }
  return names;
}

double current_time(WebKitWebView* view) {
  struct State {
    bool done = false;
    double t = -1;
  } state;
  webkit_web_view_evaluate_javascript(
      view, "document.getElementById('a') ? document.getElementById('a').currentTime : -1", -1, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr)) {
          s->t = jsc_value_to_double(v);
          g_object_unref(v);
        }
        s->done = true;
      },
      &state);
  test::iterate_until([&] { return state.done; });
  return state.t;
}

// The child: plays the tone, then reports the players on the bus and what playerctl lists.
TEST(WebKitPlayerProbe, PlaysAToneAndReportsThePlayers) {
  const char* mode = g_getenv(kProbeMode);
  if (!mode) GTEST_SKIP() << "runs as a child of WebKitPlayer tests";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::string bus_address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  g_autoptr(GSimpleActionGroup) no_actions = g_simple_action_group_new();
  Mpris ours(bus, G_ACTION_GROUP(no_actions));
  const bool detached = g_strcmp0(mode, "detached") == 0;
  if (detached) detach_web_processes_from_session_bus();

  const std::string wav = tone_wav();
  g_autofree char* b64 = g_base64_encode(reinterpret_cast<const guchar*>(wav.data()), wav.size());
  const std::string html =
      std::string("<!doctype html><title>tone</title><audio id=a loop autoplay src='data:audio/wav;base64,") + b64 +
      "'></audio>";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, nullptr));
  g_object_unref(policies);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, html.c_str(), "http://localhost/");

  // Playing for a while: WebKit publishes its player as soon as playback starts.
  double played = 0;
  ASSERT_TRUE(test::iterate_until([&] { return (played = current_time(view)) > 1.5; }, std::chrono::seconds(60)))
      << "the tone never played";
  if (!detached) {
    // Without the detachment WebKit's player shows up; wait for it.
    test::iterate_until(
        [&] {
          for (const auto& n : mpris_names(bus))
            if (n != ours.bus_name()) return true;
          return false;
        },
        std::chrono::seconds(30));
  }
  std::ostringstream players;
  for (const auto& n : mpris_names(bus)) players << n << ',';
  std::printf("PLAYERS: %s\n", players.str().c_str());
  const char* address = detached ? session_bus_address_for_children() : bus_address.c_str();
  auto listed = test::run_program({"playerctl", "--list-all"}, address ? address : "");
  std::string one_line = listed.out;
  for (auto& c : one_line)
    if (c == '\n') c = ',';
  std::printf("PLAYERCTL: %s\n", one_line.c_str());
  static_cast<void>(std::fflush(stdout));  // the parent reads what arrived; nothing to do otherwise
  gtk_widget_destroy(window);
}

class WebKitPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    if (g_getenv(kProbeMode)) GTEST_SKIP() << "inside a probe";
    if (!test::have_program("dbus-daemon") || !test::have_program("playerctl"))
      GTEST_SKIP() << "dbus or playerctl missing";
  }

  // Runs the probe on a private bus; returns its output.
  std::string probe(const char* mode) {
    test::PrivateBus bus;
    EXPECT_FALSE(bus.address().empty());
    auto r = test::run_program({"/proc/self/exe", "--gtest_filter=WebKitPlayerProbe.*"}, bus.address(),
                               std::chrono::seconds(120), {{kProbeMode, mode}, {"NO_AT_BRIDGE", "1"}});
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    return r.out;
  }
};

TEST_F(WebKitPlayer, WithoutDetachingWebKitPublishesASecondPlayer) {
  const std::string out = probe("plain");
  const std::string players = test::line_after(out, "PLAYERS: ");
  EXPECT_NE(players.find(std::string(kMprisPrefix) + kMprisPlayerName + ","), std::string::npos) << players;
  EXPECT_NE(players.find(".Sandboxed.instance-"), std::string::npos) << "WebKit's own player: " << players;
}

TEST_F(WebKitPlayer, DetachedWebProcessesLeaveOnlyOurPlayer) {
  const std::string out = probe("detached");
  EXPECT_EQ(test::line_after(out, "PLAYERS: "), std::string(kMprisPrefix) + kMprisPlayerName + ",");
  EXPECT_EQ(test::line_after(out, "PLAYERCTL: "), std::string(kMprisPlayerName) + ",");
}

}  // namespace
}  // namespace velmoran::shell
