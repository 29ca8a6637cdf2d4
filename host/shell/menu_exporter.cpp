/*
 * Mirrors a GMenuModel as a tree of dbusmenu items, built anew on a change rather than patched.
 * build() drops the old handlers, walks the model with append_items(), which recurses into
 * sections and submenus and subscribes to each model it visits, and then hands the new root to the
 * server. Change signals from the models or the action group end in rebuild_soon(), which queues
 * one later build(). Activations run the other way, from an item's handler to the action group.
 */
#include "menu_exporter.h"

#include <optional>
#include <string>
#include <utility>

#include "signal_connect.h"

namespace velmoran::shell {

namespace {

// An item of the model that names an action: "app.<name>" with an optional target.
struct MenuAction {
  std::string name;
  GVariantPtr target;
};

std::optional<MenuAction> action_of(GMenuModel* model, int index) {
  g_autofree char* detailed = nullptr;
  if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_ACTION, "s", &detailed)) return std::nullopt;
  if (!g_str_has_prefix(detailed, "app.")) return std::nullopt;
  // Skips the four characters of "app.": "app.play" becomes "play", the bare name by which the
  // group is asked. An item without a target attribute keeps a null target.
  MenuAction action{detailed + 4, nullptr};
  action.target.reset(g_menu_model_get_item_attribute_value(model, index, G_MENU_ATTRIBUTE_TARGET, nullptr));
  return action;
}

// The dbusmenu properties that follow the action: enabled, and a check mark or radio mark for an
// action with a state (a boolean state, or a state equal to the item's target).
void apply_action_state(GActionGroup* group, DbusmenuMenuitem* item, const MenuAction& action) {
  gboolean enabled = FALSE;
  const GVariantType* param_type = nullptr;
  const GVariantType* state_type = nullptr;
  g_autoptr(GVariant) state = nullptr;
  // The menu may name an action the group does not have. Its item then stays in the menu greyed
  // out, and "action-added" brings the rebuild that can enable it.
  if (!g_action_group_query_action(group, action.name.c_str(), &enabled, &param_type, &state_type, nullptr, &state)) {
    enabled = FALSE;
  }
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
  // A target decides between the two marks: state "low" with targets "low" and "high" sets the
  // first item's radio mark to 1 and the second's to 0. A state whose type differs from the
  // target's gets no mark.
  if (state && g_variant_is_of_type(state, G_VARIANT_TYPE_BOOLEAN) && !action.target) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
    dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, g_variant_get_boolean(state));
  } else if (state && action.target && g_variant_is_of_type(state, g_variant_get_type(action.target.get()))) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_RADIO);
    dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       g_variant_equal(state, action.target.get()));
  }
}

}  // namespace

MenuExporter::MenuExporter(GActionGroup* actions, GMenuModel* menu, const char* path)
    : path_(path), actions_(ref_object(actions)), menu_(ref_object(menu)), server_(dbusmenu_server_new(path)) {
  build();
}

bool MenuExporter::exported(GDBusConnection* bus) const {
  // Exporting a probe on the same path and interface fails while the library's object is there.
  static GDBusNodeInfo* const probe =
      g_dbus_node_info_new_for_xml("<node><interface name='com.canonical.dbusmenu'/></node>", nullptr);
  g_autoptr(GError) error = nullptr;
  const guint id =
      g_dbus_connection_register_object(bus, path_.c_str(), probe->interfaces[0], nullptr, nullptr, nullptr, &error);
  // Only G_IO_ERROR_EXISTS shows that the place is taken; any other error counts as not exported.
  if (id == 0) return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
  // The probe got in, so the place was free. It must leave at once, or it would itself hold the
  // path the library needs.
  g_dbus_connection_unregister_object(bus, id);
  return false;
}

void MenuExporter::build() {
  // The group and the models outlive a rebuild, so without this each pass would add another set of
  // handlers to them.
  connections_.clear();
  root_.reset(dbusmenu_menuitem_new());
  append_items(root_.get(), menu_.get());
  // An action switched on or off, changing state, coming or going changes its items.
  GActionGroup* group = actions_.get();
  connections_.push_back(connect<void(GActionGroup*, const char*, gboolean)>(
      group, "action-enabled-changed", [this](GActionGroup*, const char*, gboolean) { rebuild_soon(); }));
  connections_.push_back(connect<void(GActionGroup*, const char*, GVariant*)>(
      group, "action-state-changed", [this](GActionGroup*, const char*, GVariant*) { rebuild_soon(); }));
  for (const char* signal : {"action-added", "action-removed"}) {
    connections_.push_back(connect<void(GActionGroup*, const char*)>(
        group, signal, [this](GActionGroup*, const char*) { rebuild_soon(); }));
  }
  // Set last, so that the server is given a filled tree.
  dbusmenu_server_set_root(server_.get(), root_.get());
}

// Appends the items of `model` to `parent`, a separator before each section that follows others.
void MenuExporter::append_items(DbusmenuMenuitem* parent, GMenuModel* model) {
  // Subscribed before looking at the items, and for an empty model too: a section that is filled
  // later still causes a rebuild.
  connections_.push_back(connect<void(GMenuModel*, gint, gint, gint)>(
      model, "items-changed", [this](GMenuModel*, gint, gint, gint) { rebuild_soon(); }));
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    if (g_autoptr(GMenuModel) section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
      // Sections of 2, 0 and 3 items get one separator, before the third: the first finds no
      // children in the parent yet, and the empty one adds nothing.
      if (dbusmenu_menuitem_get_children(parent) && g_menu_model_get_n_items(section) > 0) {
        GObjectPtr<DbusmenuMenuitem> separator(dbusmenu_menuitem_new());
        dbusmenu_menuitem_property_set(separator.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        dbusmenu_menuitem_child_append(parent, separator.get());
      }
      append_items(parent, section);
      continue;
    }
    g_autofree char* label = nullptr;
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    GObjectPtr<DbusmenuMenuitem> entry(dbusmenu_menuitem_new());
    dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_LABEL, label ? label : "");
    if (g_autoptr(GMenuModel) submenu = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
      dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      append_items(entry.get(), submenu);
    }
    if (auto action = action_of(model, i)) {
      apply_action_state(actions_.get(), entry.get(), *action);
      // The handler takes the name and target over by move, so apply_action_state() has to read
      // them before this.
      connections_.push_back(connect<void(DbusmenuMenuitem*, guint)>(
          entry.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
          [this, activated = std::move(*action)](DbusmenuMenuitem*, guint) {
            g_action_group_activate_action(actions_.get(), activated.name.c_str(), activated.target.get());
          }));
    }
    dbusmenu_menuitem_child_append(parent, entry.get());
  }
}

// Changes come in bursts (a section refilled item by item): one rebuild after them.
void MenuExporter::rebuild_soon() {
  if (rebuild_) return;
  // Deferred to the main loop also because build() clears connections_: called directly from a
  // signal, it would disconnect the handler that is still running.
  rebuild_.reset(run_once(0, [this] {
    // Cleared before build(), so that a change signalled during it can queue another pass. An id
    // left set would make the check above swallow later changes.
    rebuild_.forget();
    build();
  }));
}

}  // namespace velmoran::shell
