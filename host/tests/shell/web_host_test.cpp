// When the two pages load. The mini page shares the main page's web process; it loads once the
// main page first tells it something, once its window is shown, or a few seconds after the start,
// whichever comes first, so that the main page starts alone.
//
// The web views keep their website data under the XDG folders, so each case runs in a child
// process (this test binary again, filtered to the probe) with folders of its own. Needs a display
// (run under xvfb-run); skipped without one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "web.h"

namespace velmoran::shell {
namespace {

constexpr const char* kProbeMode = "VELMORAN_WEB_HOST_PROBE";

const char* uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "none";
}

// The child. The pages' commands are never answered, so the main page's start waits at its first
// call and tells the mini page nothing by itself.
TEST(WebHostProbe, ReportsWhenTheMiniPageLoads) {
  const char* mode = g_getenv(kProbeMode);
  if (!mode) GTEST_SKIP() << "runs as a child of WebHostPages tests";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::vector<ReplyFn> unanswered;
  {
    WebHost host(PageDeployment{"http://127.0.0.1:9/api", "http://127.0.0.1:9/music", "http://127.0.0.1:9"},
                 [&](WindowId, const std::string&, const nlohmann::json&, ReplyFn reply) {
                   unanswered.push_back(std::move(reply));
                 });
    GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitWebView* main_view = host.create_view(WindowId::Main);
    gtk_container_add(GTK_CONTAINER(main_window), GTK_WIDGET(main_view));
    gtk_widget_show_all(main_window);
    GtkWidget* mini_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitWebView* mini_view = host.create_view(WindowId::Mini);
    gtk_container_add(GTK_CONTAINER(mini_window), GTK_WIDGET(mini_view));
    gtk_widget_show(GTK_WIDGET(mini_view));  // the window itself stays hidden

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::iterate_until([&] { return !unanswered.empty(); })) << "the main page never called";
    std::printf("MINI AT THE MAIN PAGE'S FIRST CALL: %s\n", uri_of(mini_view));

    const std::string how = mode;
    if (how == "state") host.emit("mini-state", {{"station", "x"}});
    if (how == "shown") gtk_widget_show(mini_window);
    const bool loaded =
        test::iterate_until([&] { return webkit_web_view_get_uri(mini_view) != nullptr; }, std::chrono::seconds(20));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("MINI AFTER: %s %s\n", loaded ? uri_of(mini_view) : "none", seconds >= 3 ? "late" : "soon");
    (void)std::fflush(stdout);  // the parent reads the lines when the child ends
    gtk_widget_destroy(mini_window);
    gtk_widget_destroy(main_window);
  }
}

// A folder of its own for the child's home, removed afterwards.
struct TempHome {
  std::string path;
  TempHome() {
    g_autofree char* dir = g_dir_make_tmp("velmoran-web-host-XXXXXX", nullptr);
    path = dir ? dir : "";
  }
  ~TempHome() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

class WebHostPages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    if (g_getenv(kProbeMode)) GTEST_SKIP() << "inside a probe";
    if (!test::have_program("dbus-daemon")) GTEST_SKIP() << "dbus missing";
  }

  std::string probe(const char* mode) {
    TempHome home;
    test::PrivateBus bus;
    auto r =
        test::run_program({"/proc/self/exe", "--gtest_filter=WebHostProbe.*"}, bus.address(), std::chrono::seconds(120),
                          {{kProbeMode, mode},
                           {"NO_AT_BRIDGE", "1"},
                           {"HOME", home.path},
                           {"XDG_DATA_HOME", home.path + "/data"},
                           {"XDG_CACHE_HOME", home.path + "/cache"},
                           {"XDG_CONFIG_HOME", home.path + "/config"}});
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(test::line_after(r.out, "MINI AT THE MAIN PAGE'S FIRST CALL: "), "none") << r.out;
    return test::line_after(r.out, "MINI AFTER: ");
  }
};

TEST_F(WebHostPages, TheMiniPageLoadsWhenTheMainPageFirstTellsItSomething) {
  EXPECT_EQ(probe("state"), "app://localhost/mini.html soon");
}

TEST_F(WebHostPages, TheMiniPageLoadsWhenItsWindowIsShown) {
  EXPECT_EQ(probe("shown"), "app://localhost/mini.html soon");
}

TEST_F(WebHostPages, TheMiniPageLoadsAFewSecondsLaterWhenNothingAsksForIt) {
  EXPECT_EQ(probe("idle"), "app://localhost/mini.html late");
}

}  // namespace
}  // namespace velmoran::shell
