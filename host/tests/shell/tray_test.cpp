// The tray icon as a StatusNotifierItem, seen from a fake StatusNotifierWatcher on a private bus:
// registration, properties, tooltip, the exported menu, re-registration and the mini window.
// Needs a display (run under xvfb-run); skipped without one.
#include "tray.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions.h"
#include "bus_fixture.h"
#include "mini_window.h"
#include "recording_actions.h"

namespace velmoran::shell {
namespace {

// Drives a Tray from the panel's side of D-Bus and checks what a panel would see and cause. One
// private bus serves the whole suite as the process's session bus, while a second connection plays
// the panel and, through FakeWatcher, the watcher. A test creates the watcher, then the tray, and
// waits until the item is in use before it reads properties, fetches the menu or sends clicks.
// Results come back as property values, menu entries, action names in actions_ and changes in
// availability_. Both sides live in one process, so the waits run the main loop.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The part of the watcher interface that the fake offers. GDBus takes the argument and property
// types from here, so the handlers below must keep to them: one string in, one boolean out.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// A StatusNotifierWatcher with a host, on its own connection; the host can leave and come back.
class FakeWatcher {
 public:
  explicit FakeWatcher(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          const char* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          auto* self = static_cast<FakeWatcher*>(data);
          self->registrations.emplace_back(service);
          if (self->refuse_paths && service[0] == '/') {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Error", "a bus name, please");
            return;
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer data) -> GVariant* {
          return g_variant_new_boolean(static_cast<FakeWatcher*>(data)->host_);
        },
        nullptr,
        {nullptr}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    own();
  }
  ~FakeWatcher() {
    release();
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(node_);
    g_object_unref(bus_);
  }
  void own() {
    bool owned = false;
    owner_ = g_bus_own_name_on_connection(
        bus_, kWatcher, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned,
        nullptr);
    test::iterate_until([&] { return owned; });
  }
  void release() {
    if (owner_) g_bus_unown_name(owner_);
    owner_ = 0;
  }
  // A panel (the host) crashing or starting while the watcher stays.
  void set_host(bool present) {
    host_ = present;
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", kWatcher,
                                  present ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
  }

  std::vector<std::string> registrations;
  bool refuse_paths = false;  // a watcher that knows only the bus-name form

 private:
  GDBusConnection* bus_;
  GDBusNodeInfo* node_ = nullptr;
  // Ids from GDBus, where 0 means none.
  guint object_ = 0, owner_ = 0;
  bool host_ = true;
};

class TrayTest : public ::testing::Test {
 protected:
  // The tray and its menu use the process's session bus connection, which GLib makes once.
  static void SetUpTestSuite() {
    if (!g_getenv("DISPLAY") || !test::have_program("dbus-daemon")) return;
    // The tray writes its icon theme under the runtime directory: a private one.
    runtime_dir_ = g_dir_make_tmp("velmoran-tray-XXXXXX", nullptr);
    g_setenv("XDG_RUNTIME_DIR", runtime_dir_, TRUE);
    if (!gtk_init_check(nullptr, nullptr)) return;
    bus_ = test::shared_session_bus();
  }
  static void TearDownTestSuite() {
    if (runtime_dir_) {
      std::error_code ignored;
      std::filesystem::remove_all(runtime_dir_, ignored);
      g_free(runtime_dir_);
      runtime_dir_ = nullptr;
    }
  }

  void SetUp() override {
    if (!bus_) GTEST_SKIP() << "needs a display (xvfb-run) and dbus-daemon";
    watcher_conn_ = bus_->connect();
    mini_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_decorated(mini_, FALSE);
    gtk_window_set_resizable(mini_, FALSE);
    gtk_widget_set_size_request(GTK_WIDGET(mini_), 340, 124);
    gtk_widget_realize(GTK_WIDGET(mini_));
    mini_window_ = std::make_unique<MiniWindow>(mini_);
  }
  void TearDown() override {
    tray_.reset();
    mini_window_.reset();
    watcher_.reset();
    if (mini_) gtk_widget_destroy(GTK_WIDGET(mini_));
    if (watcher_conn_) g_object_unref(watcher_conn_);
  }

  // With the program's menu unless another is given.
  void make_tray(GMenuModel* menu = nullptr) {
    g_autoptr(GMenuModel) program_menu = actions::new_tray_menu();
    tray_ = std::make_unique<Tray>(actions_.group(), menu ? menu : program_menu, mini_window_.get(),
                                   [this](bool shown) { availability_.push_back(shown); });
  }

  struct MenuEntry {
    gint32 id = 0;
    std::string text;  // the label, or "<type>" for a separator
    // A menu item leaves out properties that have their default value, so a missing "enabled"
    // means true.
    bool enabled = true;
  };
  // The exported menu's items, as a panel reads them.
  std::vector<MenuEntry> exported_menu() {
    std::string error;
    static const char* const kNoProperties[] = {nullptr};
    // Parent 0 is the root, depth -1 asks for all levels and the empty name list asks for all
    // properties.
    g_autoptr(GVariant) layout =
        test::call(watcher_conn_, tray_->status_notifier_name().c_str(), "/MenuBar", "com.canonical.dbusmenu",
                   "GetLayout", g_variant_new("(ii^as)", 0, -1, kNoProperties), &error);
    // An ASSERT cannot be used in a method that returns a value, so this records the failure and
    // the check below returns an empty list.
    EXPECT_TRUE(layout) << error;
    std::vector<MenuEntry> entries;
    if (!layout) return entries;
    // (u(ia{sv}av)): the root and its children.
    g_autoptr(GVariant) root = g_variant_get_child_value(layout, 1);
    g_autoptr(GVariant) children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child item is wrapped in a variant of its own and has to be unwrapped before its
      // fields can be read.
      g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
      g_autoptr(GVariant) child = g_variant_get_variant(boxed);
      MenuEntry entry;
      g_variant_get_child(child, 0, "i", &entry.id);
      g_autoptr(GVariant) props = g_variant_get_child_value(child, 1);
      const char* label = nullptr;
      const char* type = nullptr;
      // A lookup with "b" writes a gboolean, which is wider than a C++ bool, so it needs this
      // variable and cannot write into the entry directly.
      gboolean enabled = TRUE;
      g_variant_lookup(props, "label", "&s", &label);
      g_variant_lookup(props, "type", "&s", &type);
      g_variant_lookup(props, "enabled", "b", &enabled);
      // The label wins, then the type: an item with no label and the type "separator" becomes
      // "<separator>", and one with neither becomes "?". The text is copied here because both
      // pointers borrow from props, which ends with this pass.
      entry.text = label ? label : (type ? std::string("<") + type + ">" : "?");
      entry.enabled = enabled;
      entries.push_back(entry);
    }
    return entries;
  }

  static std::vector<std::string> texts(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(e.text);
    return out;
  }

  // Reads one property of the item as a panel would. Null means the call failed; otherwise the
  // caller owns the value.
  GVariant* item_property(const char* name) {
    g_autoptr(GVariant) reply =
        test::call(watcher_conn_, tray_->status_notifier_name().c_str(), "/StatusNotifierItem",
                   "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    return value;
  }

  // One call through the bus and back, answered while the main loop runs.
  void round_trip() {
    g_autoptr(GVariant) id = test::call(watcher_conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "GetId", nullptr);
    ASSERT_TRUE(id);
  }

  void item_call(const char* method, GVariant* params) {
    g_autoptr(GVariant) reply = test::call(watcher_conn_, tray_->status_notifier_name().c_str(), "/StatusNotifierItem",
                                           "org.kde.StatusNotifierItem", method, params);
    ASSERT_TRUE(reply) << method;
  }

  // The first pixel of the glyph (not transparent) in the item's IconPixmap, as (r, g, b).
  std::array<int, 3> pixmap_colour() {
    g_autoptr(GVariant) pixmaps = item_property("IconPixmap");
    if (!pixmaps || g_variant_n_children(pixmaps) == 0) return {-1, -1, -1};
    gint32 w = 0, h = 0;
    g_autoptr(GVariant) bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* argb = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
    // Four bytes a pixel, in the order alpha, red, green, blue. For 44 x 44 pixels n is 7744 and
    // the last pixel starts at 7740; the bound also keeps an incomplete pixel or empty data from
    // being read.
    for (gsize i = 0; i + 3 < n; i += 4) {
      if (argb[i] == 255) return {argb[i + 1], argb[i + 2], argb[i + 3]};
    }
    return {-1, -1, -1};
  }

  static const test::PrivateBus* bus_;
  static char* runtime_dir_;
  std::vector<bool> availability_;
  GDBusConnection* watcher_conn_ = nullptr;
  std::unique_ptr<FakeWatcher> watcher_;
  std::unique_ptr<Tray> tray_;
  GtkWindow* mini_ = nullptr;
  std::unique_ptr<MiniWindow> mini_window_;
  test::RecordingActions actions_;
};

const test::PrivateBus* TrayTest::bus_ = nullptr;
char* TrayTest::runtime_dir_ = nullptr;

TEST_F(TrayTest, RegistersWithTheWatcherAndAgainWhenTheWatcherComesBack) {
  watcher_ = std::make_unique<FakeWatcher>(watcher_conn_);
  make_tray();
  ASSERT_TRUE(test::iterate_until([&] { return tray_->uses_status_notifier(); }));
  // By the object path (the watcher knows the item by the connection); the well-known name is
  // owned all the same.
  EXPECT_EQ(watcher_->registrations, std::vector<std::string>{"/StatusNotifierItem"});
  EXPECT_TRUE(g_str_has_prefix(tray_->status_notifier_name().c_str(), "org.kde.StatusNotifierItem-"));

  // The watcher goes away (the panel restarts): the fallback icon takes over, then a new watcher
  // gets a new registration.
  watcher_->release();
  ASSERT_TRUE(test::iterate_until([&] { return !tray_->uses_status_notifier(); }));
  watcher_->own();
  ASSERT_TRUE(test::iterate_until([&] { return tray_->uses_status_notifier(); }));
  EXPECT_EQ(watcher_->registrations.size(), 2u);
}

TEST_F(TrayTest, AWatcherThatRefusesTheObjectPathGetsTheBusName) {
  watcher_ = std::make_unique<FakeWatcher>(watcher_conn_);
  watcher_->refuse_paths = true;
  make_tray();
  ASSERT_TRUE(test::iterate_until([&] { return tray_->uses_status_notifier(); }));
  EXPECT_EQ(watcher_->registrations, (std::vector<std::string>{"/StatusNotifierItem", tray_->status_notifier_name()}));
}

TEST_F(TrayTest, AvailableOnlyWhileAHostShowsTheItem) {
  watcher_ = std::make_unique<FakeWatcher>(watcher_conn_);
  make_tray();
  ASSERT_TRUE(test::iterate_until([&] { return tray_->available(); }));

  // The panel crashes, its watcher lives on: no tray any more, until a panel comes back.
  watcher_->set_host(false);
  ASSERT_TRUE(test::iterate_until([&] { return !tray_->available(); }));
  EXPECT_FALSE(tray_->uses_status_notifier());
  watcher_->set_host(true);
  ASSERT_TRUE(test::iterate_until([&] { return tray_->available(); }));
  // The watcher itself goes (no XEmbed tray here either).
  watcher_->release();
  ASSERT_TRUE(test::iterate_until([&] { return !tray_->available(); }));
  // One report for each of the four steps above: registered, host gone, host back, watcher gone. A
  // report that repeats the current state would make the list longer and fail.
  EXPECT_EQ(availability_, (std::vector<bool>{true, false, true, false}));
}

TEST_F(TrayTest, WithoutAWatcherTheItemIsNotUsed) {
  make_tray();
  // Give the tray every chance to register: a round trip through the bus and the main loop.
  round_trip();
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(tray_->uses_status_notifier());
}

TEST_F(TrayTest, ItemPropertiesAndTheTooltipOfTheSong) {
  watcher_ = std::make_unique<FakeWatcher>(watcher_conn_);
  make_tray();
  ASSERT_TRUE(test::iterate_until([&] { return tray_->uses_status_notifier(); }));

  const std::string theme_path = std::string(runtime_dir_) + "/com.velmoran.radio/icons";
  const std::string theme_path_text = "'" + theme_path + "'";
  const std::pair<const char*, const char*> cases[] = {
      {"IconName", "'com.velmoran.radio-tray-symbolic'"},
      {"IconThemePath", theme_path_text.c_str()},
      {"Id", "'velmoran'"},
      {"Title", "'VELMORAN Radio'"},
      {"Status", "'Active'"},
      {"ItemIsMenu", "false"},
      {"Menu", "objectpath '/MenuBar'"},
      {"ToolTip", "('', @a(iiay) [], 'VELMORAN Radio', '')"},
  };
  for (const auto& [name, want] : cases) {
    g_autoptr(GVariant) v = item_property(name);
    ASSERT_TRUE(v) << name;
    g_autofree char* text = g_variant_print(v, TRUE);
    EXPECT_STREQ(text, want) << name;
  }
  g_autoptr(GVariant) pixmaps = item_property("IconPixmap");
  ASSERT_TRUE(pixmaps);
#if !__has_include("tray_icon_png.h")
  // Built without the picture: a themed icon instead.
  EXPECT_EQ(g_variant_n_children(pixmaps), 0u);
  g_autoptr(GVariant) icon_name = item_property("IconName");
  EXPECT_STREQ(g_variant_get_string(icon_name, nullptr), "audio-x-generic");
  if ((true)) return;
#endif
  // The built-in picture as one ARGB32 pixmap of 44 x 44.
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  g_autoptr(GVariant) bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 44);
  EXPECT_EQ(h, 44);
  EXPECT_EQ(g_variant_n_children(bytes), 44u * 44u * 4u);

  // A GTK panel finds the symbolic icon by name with IconThemePath added to its theme's folders.
  g_autoptr(GtkIconTheme) theme = gtk_icon_theme_new();
  gtk_icon_theme_append_search_path(theme, theme_path.c_str());
  g_autoptr(GtkIconInfo) info =
      gtk_icon_theme_lookup_icon(theme, "com.velmoran.radio-tray-symbolic", 22, GTK_ICON_LOOKUP_FORCE_SVG);
  ASSERT_TRUE(info) << "icon not found under " << theme_path;
  EXPECT_TRUE(gtk_icon_info_is_symbolic(info));
  g_autofree char* svg = nullptr;
  ASSERT_TRUE(g_file_get_contents(gtk_icon_info_get_filename(info), &svg, nullptr, nullptr));
  EXPECT_NE(std::string(svg).find("<svg"), std::string::npos);

  int new_tooltips = 0;
  guint sub = g_dbus_connection_signal_subscribe(
      watcher_conn_, nullptr, "org.kde.StatusNotifierItem", "NewToolTip", "/StatusNotifierItem", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer n) {
        ++*static_cast<int*>(n);
      },
      &new_tooltips, nullptr);
  round_trip();
  tray_->set_tooltip("VELMORAN Radio\nRock & Roll \u2013 <b>Live</b>");
  ASSERT_TRUE(test::iterate_until([&] { return new_tooltips == 1; }));
  g_autoptr(GVariant) tip = item_property("ToolTip");
  g_autofree char* tip_text = g_variant_print(tip, FALSE);
  EXPECT_STREQ(tip_text, "('', [], 'VELMORAN Radio', 'Rock &amp; Roll \u2013 &lt;b&gt;Live&lt;/b&gt;')");
  g_dbus_connection_signal_unsubscribe(watcher_conn_, sub);
}

TEST_F(TrayTest, PixmapFollowsTheThemesTextColourAcrossAThemeSwitch) {
  watcher_ = std::make_unique<FakeWatcher>(watcher_conn_);
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE, nullptr);
  make_tray();
  ASSERT_TRUE(test::iterate_until([&] { return tray_->uses_status_notifier(); }));
  const auto luminance = [](const std::array<int, 3>& c) { return (c[0] * 299 + c[1] * 587 + c[2] * 114) / 1000; };
  const auto light_theme = pixmap_colour();
  ASSERT_GE(light_theme[0], 0) << "no glyph pixels";
  EXPECT_LT(luminance(light_theme), 96) << "a dark glyph on a light theme";

  int new_icons = 0;
  guint sub = g_dbus_connection_signal_subscribe(
      watcher_conn_, nullptr, "org.kde.StatusNotifierItem", "NewIcon", "/StatusNotifierItem", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer n) {
        ++*static_cast<int*>(n);
      },
      &new_icons, nullptr);
  round_trip();
  for (const bool dark : {true, false}) {
    const int before = new_icons;
    g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
    ASSERT_TRUE(test::iterate_until([&] { return new_icons > before; })) << "dark " << dark;
    const int l = luminance(pixmap_colour());
    if (dark) {
      EXPECT_GT(l, 160) << "a light glyph on a dark theme";
    } else {
      EXPECT_EQ(pixmap_colour(), light_theme);
    }
  }
  g_dbus_connection_signal_unsubscribe(watcher_conn_, sub);
}

// Keeps GIO's worker threads busy for a while, as on a loaded machine: work handed to them (such
// as an asynchronous look-up of the bus) comes back late.
class BusyWorkers {
 public:
  explicit BusyWorkers(int threads, gulong busy_us) {
    for (int i = 0; i < threads; ++i) {
      GTask* task = g_task_new(
          nullptr, nullptr, [](GObject*, GAsyncResult*, gpointer left) { --*static_cast<int*>(left); }, &left_);
      g_task_set_task_data(task, GSIZE_TO_POINTER(busy_us), nullptr);
      g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        g_usleep(GPOINTER_TO_SIZE(data));
        g_task_return_boolean(t, TRUE);
      });
      g_object_unref(task);
      ++left_;
    }
  }
  ~BusyWorkers() {
    test::iterate_until([this] { return left_ == 0; });
  }

 private:
  int left_ = 0;
};

TEST_F(TrayTest, ExportedMenuHasTheItemsInOrderAndEachActivatesItsAction) {
  watcher_ = std::make_unique<FakeWatcher>(watcher_conn_);
  // A panel reads the menu as soon as the item registers, even when the menu library's own
  // set-up is slow.
  BusyWorkers busy(16, 300UL * 1000);
  make_tray();
  ASSERT_TRUE(test::iterate_until([&] { return tray_->uses_status_notifier(); }));
  const char* dest = tray_->status_notifier_name().c_str();
  const std::vector<MenuEntry> menu = exported_menu();
  EXPECT_EQ(texts(menu),
            (std::vector<std::string>{"Mini-Player öffnen", "<separator>", "Play / Pause", "Nächster Sender",
                                      "Vorheriger Sender", "<separator>", "Schlaf-Timer", "<separator>",
                                      "Fenster öffnen", "VELMORAN Radio beenden"}));
  ASSERT_EQ(menu.size(), 10u);
  std::vector<gint32> ids;
  ids.reserve(menu.size());
  for (const auto& entry : menu) ids.push_back(entry.id);
  for (size_t i : {0u, 2u, 3u, 4u, 8u, 9u}) {
    g_autoptr(GVariant) r = test::call(watcher_conn_, dest, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                       g_variant_new("(isvu)", ids[i], "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(r);
  }
  test::iterate_until([&] { return actions_.activated.size() >= 6; });
  EXPECT_EQ(actions_.activated,
            (std::vector<std::string>{"mini-player", "toggle", "next", "previous", "open", "quit"}));
}

TEST_F(TrayTest, ExportedMenuFollowsItsModelAndTheActionsState) {
  watcher_ = std::make_unique<FakeWatcher>(watcher_conn_);
  g_autoptr(GMenu) menu = g_menu_new();
  g_autoptr(GMenu) first = g_menu_new();
  g_menu_append(first, "Play / Pause", "app.toggle");
  g_menu_append(first, "Nächster Sender", "app.next");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(first));
  make_tray(G_MENU_MODEL(menu));
  ASSERT_TRUE(test::iterate_until([&] { return tray_->uses_status_notifier(); }));
  ASSERT_EQ(texts(exported_menu()), (std::vector<std::string>{"Play / Pause", "Nächster Sender"}));

  // A section added later comes after a separator; an action switched off greys its item out.
  g_autoptr(GMenu) added = g_menu_new();
  g_menu_append(added, "Stop", "app.stop");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(added));
  GAction* next = g_action_map_lookup_action(G_ACTION_MAP(actions_.group()), "next");
  g_simple_action_set_enabled(G_SIMPLE_ACTION(next), FALSE);
  std::vector<MenuEntry> now;
  ASSERT_TRUE(test::iterate_until([&] {
    now = exported_menu();
    return now.size() == 4 && !now[1].enabled;
  })) << testing::PrintToString(texts(now));
  EXPECT_EQ(texts(now), (std::vector<std::string>{"Play / Pause", "Nächster Sender", "<separator>", "Stop"}));
  EXPECT_TRUE(now[0].enabled);

  // The item of a switched-off action does nothing; the others act.
  for (const auto& entry : now) {
    g_autoptr(GVariant) r =
        test::call(watcher_conn_, tray_->status_notifier_name().c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
    EXPECT_TRUE(r) << entry.text;
  }
  test::iterate_until([&] { return actions_.activated.size() >= 2; });
  EXPECT_EQ(actions_.activated, (std::vector<std::string>{"toggle", "stop"}));
}

TEST_F(TrayTest, PrimaryClickOpensTheMiniWindowUnderTheIconAndASecondClickClosesIt) {
  watcher_ = std::make_unique<FakeWatcher>(watcher_conn_);
  make_tray();
  ASSERT_TRUE(test::iterate_until([&] { return tray_->uses_status_notifier(); }));
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_point(gdk_display_get_default(), 0, 0), &screen);

  // A click at (1000, 10) in a top bar: a 24-pixel box around it, the window centred under it.
  item_call("Activate", g_variant_new("(ii)", 1000, 10));
  ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(mini_)));
  int x = 0, y = 0;
  gtk_window_get_position(mini_, &x, &y);
  EXPECT_EQ(x, std::min(1000 - 170, screen.width - 340 - 6));
  EXPECT_EQ(y, 10 - 12 + 24 + 6);

  item_call("Activate", g_variant_new("(ii)", 1000, 10));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(mini_)));
  // Within 300 ms of that hide, another click does not reopen it.
  item_call("Activate", g_variant_new("(ii)", 1000, 10));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(mini_)));

  // Once the guard has passed: an icon near the bottom right opens the window above it, inside the screen.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  item_call("Activate", g_variant_new("(ii)", screen.width - 5, screen.height - 10));
  ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(mini_)));
  gtk_window_get_position(mini_, &x, &y);
  EXPECT_EQ(x, screen.width - 340 - 6);
  EXPECT_EQ(y, screen.height - 10 - 12 - 124 - 6);

  // The main window coming back closes it.
  mini_window_->hide();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(mini_)));
}

}  // namespace
}  // namespace velmoran::shell
