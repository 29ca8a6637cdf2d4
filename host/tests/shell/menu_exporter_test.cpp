// A GMenuModel exported as com.canonical.dbusmenu, read and clicked as a panel does, over the
// process's session bus (a private one).
#include "menu_exporter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "gobject_ptr.h"

namespace velmoran::shell {
namespace {

constexpr const char* kPath = "/MenuTest";

// One item as a panel reads it: its label ("-" for a separator), "[x]"/"[ ]" for a check mark,
// "(*)"/"( )" for a radio mark, "~" when greyed out, and its children in braces. Notes each
// label's item id in `ids`.
std::string describe(GVariant* item, std::map<std::string, gint32>& ids) {
  g_autoptr(GVariant) props = g_variant_get_child_value(item, 1);
  g_autoptr(GVariant) children = g_variant_get_child_value(item, 2);
  const char* label = "";
  const char* type = nullptr;
  const char* toggle = nullptr;
  gint32 state = -1;
  gboolean enabled = TRUE;
  g_variant_lookup(props, "label", "&s", &label);
  g_variant_lookup(props, "type", "&s", &type);
  g_variant_lookup(props, "toggle-type", "&s", &toggle);
  g_variant_lookup(props, "toggle-state", "i", &state);
  g_variant_lookup(props, "enabled", "b", &enabled);
  gint32 id = 0;
  g_variant_get_child(item, 0, "i", &id);
  ids[label] = id;
  std::string out = g_strcmp0(type, "separator") == 0 ? "-" : label;
  if (g_strcmp0(toggle, "checkmark") == 0) out += state == 1 ? "[x]" : "[ ]";
  if (g_strcmp0(toggle, "radio") == 0) out += state == 1 ? "(*)" : "( )";
  if (!enabled) out += "~";
  if (g_variant_n_children(children) > 0) {
    out += "{";
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
      g_autoptr(GVariant) child = g_variant_get_variant(boxed);
      out += (i ? " " : "") + describe(child, ids);
    }
    out += "}";
  }
  return out;
}

class MenuExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = test::shared_session_bus();
    if (!bus_) GTEST_SKIP() << "needs dbus-daemon";
    session_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    panel_.reset(bus_->connect());
    ASSERT_TRUE(session_ && panel_);
    const auto add = [this](GSimpleAction* action) {
      g_action_map_add_action(G_ACTION_MAP(actions_.get()), G_ACTION(action));
      g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant* target, gpointer log) {
                         std::string entry = g_action_get_name(G_ACTION(a));
                         if (target) entry += "=" + std::string(g_variant_get_string(target, nullptr));
                         static_cast<std::vector<std::string>*>(log)->push_back(entry);
                         // What GLib does when no handler is connected: a boolean toggles, a
                         // radio takes the item's target.
                         g_autoptr(GVariant) state = g_action_get_state(G_ACTION(a));
                         if (state && target) g_simple_action_set_state(a, target);
                         if (state && !target)
                           g_simple_action_set_state(a, g_variant_new_boolean(!g_variant_get_boolean(state)));
                       }),
                       &activated_);
      g_object_unref(action);
    };
    add(g_simple_action_new("toggle", nullptr));
    add(g_simple_action_new("off", nullptr));
    add(g_simple_action_new_stateful("loud", nullptr, g_variant_new_boolean(TRUE)));
    add(g_simple_action_new_stateful("sleep", G_VARIANT_TYPE_STRING, g_variant_new_string("30")));
    g_simple_action_set_enabled(G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(actions_.get()), "off")),
                                FALSE);
  }

  // The exported menu's root children, described.
  std::string layout() {
    static const char* const kAll[] = {nullptr};
    std::string error;
    const char* owner = g_dbus_connection_get_unique_name(session_.get());
    g_autoptr(GVariant) reply = test::call(panel_.get(), owner, kPath, "com.canonical.dbusmenu", "GetLayout",
                                           g_variant_new("(ii^as)", 0, -1, kAll), &error);
    if (!reply) return "<" + error + ">";
    g_autoptr(GVariant) root = g_variant_get_child_value(reply, 1);
    return describe(root, ids_);
  }

  // Clicks the item labelled `label`, as a panel does: by its id in the layout it just read (a
  // rebuild after a change of state numbers the items anew).
  void click(const std::string& label) {
    layout();
    const gint32 id = ids_.at(label);
    const char* owner = g_dbus_connection_get_unique_name(session_.get());
    g_autoptr(GVariant) reply = test::call(panel_.get(), owner, kPath, "com.canonical.dbusmenu", "Event",
                                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    EXPECT_TRUE(reply) << id;
  }

  const test::PrivateBus* bus_ = nullptr;
  GObjectPtr<GDBusConnection> session_, panel_;
  GObjectPtr<GSimpleActionGroup> actions_{g_simple_action_group_new()};
  std::vector<std::string> activated_;
  std::map<std::string, gint32> ids_;
};

TEST_F(MenuExporterTest, SectionsSubmenusAndMarksFollowTheModelAndTheActions) {
  g_autoptr(GMenu) menu = g_menu_new();
  g_autoptr(GMenu) first = g_menu_new();
  g_menu_append(first, "Play / Pause", "app.toggle");
  g_menu_append(first, "Aus", "app.off");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(first));
  g_autoptr(GMenu) empty = g_menu_new();
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(empty));  // no separator for a section without items
  g_autoptr(GMenu) second = g_menu_new();
  g_menu_append(second, "Laut", "app.loud");
  g_autoptr(GMenu) timer = g_menu_new();
  g_menu_append(timer, "15 Minuten", "app.sleep::15");
  g_menu_append(timer, "30 Minuten", "app.sleep::30");
  g_menu_append(timer, "Ohne Aktion", nullptr);
  g_menu_append_submenu(second, "Schlaf-Timer", G_MENU_MODEL(timer));
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(second));

  MenuExporter exporter(G_ACTION_GROUP(actions_.get()), G_MENU_MODEL(menu), kPath);
  ASSERT_TRUE(test::iterate_until([&] { return exporter.exported(session_.get()); }));
  EXPECT_EQ(layout(), "{Play / Pause Aus~ - Laut[x] Schlaf-Timer{15 Minuten( ) 30 Minuten(*) Ohne Aktion}}");

  // A switched-off item does nothing, an item without an action too.
  for (const char* label : {"Play / Pause", "Aus", "Laut", "15 Minuten", "Ohne Aktion"}) click(label);
  ASSERT_TRUE(test::iterate_until([&] { return activated_.size() >= 3; }));
  EXPECT_EQ(activated_, (std::vector<std::string>{"toggle", "loud", "sleep=15"}));

  // The actions' new states (toggled, the other radio) and a model change reach the panel.
  std::string now;
  ASSERT_TRUE(test::iterate_until([&] {
    now = layout();
    return now.find("Laut[ ]") != std::string::npos && now.find("15 Minuten(*)") != std::string::npos;
  })) << now;
  g_menu_remove(first, 1);
  ASSERT_TRUE(test::iterate_until([&] { return (now = layout()).find("Aus") == std::string::npos; })) << now;
  EXPECT_EQ(now, "{Play / Pause - Laut[ ] Schlaf-Timer{15 Minuten(*) 30 Minuten( ) Ohne Aktion}}");
}

}  // namespace
}  // namespace velmoran::shell
