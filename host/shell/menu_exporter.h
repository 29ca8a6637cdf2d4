#pragma once
// A GMenuModel on the session bus as a com.canonical.dbusmenu object, the form in which a
// StatusNotifierItem hands its menu to a panel. Items follow the model (sections become runs of
// items between separators, submenus items with children) and their actions: an action switched
// off greys its item out, a boolean state shows a check mark, a state equal to the item's target a
// radio mark. Activating an item activates its "app." action of the group, with its target.
#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <string>
#include <vector>

#include "gobject_ptr.h"

namespace velmoran::shell {

class MenuExporter {
 public:
  // Exports at `path` on the session bus: the menu library looks the bus up itself, so the object
  // appears a few turns of the main loop later (see exported()).
  MenuExporter(GActionGroup* actions, GMenuModel* menu, const char* path);
  MenuExporter(const MenuExporter&) = delete;
  MenuExporter& operator=(const MenuExporter&) = delete;

  // Whether the object is on `bus` (the process's session connection) yet.
  bool exported(GDBusConnection* bus) const;

 private:
  void build();
  void append_items(DbusmenuMenuitem* parent, GMenuModel* model);
  void rebuild_soon();

  std::string path_;
  GObjectPtr<GActionGroup> actions_;
  GObjectPtr<GMenuModel> menu_;
  GObjectPtr<DbusmenuServer> server_;
  GObjectPtr<DbusmenuMenuitem> root_;
  SourceId rebuild_;
  // The models' and the actions' changes, and the items' activations: dropped with each rebuild
  // (first of the members to go).
  std::vector<SignalConnection> connections_;
};

}  // namespace velmoran::shell
