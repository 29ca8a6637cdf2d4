#pragma once
// The application's actions as a plain action group that records each activation by name, for
// the parts of the shell that act through them (tray menu, MPRIS).
#include <gio/gio.h>

#include <string>
#include <vector>

#include "actions.h"

namespace velmoran::test {

class RecordingActions {
 public:
  RecordingActions() : group_(g_simple_action_group_new()) {
    std::vector<const char*> names(std::begin(shell::actions::kMediaActions), std::end(shell::actions::kMediaActions));
    names.insert(names.end(),
                 {shell::actions::kOpen, shell::actions::kQuit, shell::actions::kCloseWindow, shell::actions::kMini});
    for (const char* name : names) {
      GSimpleAction* action = g_simple_action_new(name, nullptr);
      g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                         static_cast<RecordingActions*>(self)->activated.emplace_back(g_action_get_name(G_ACTION(a)));
                       }),
                       this);
      g_action_map_add_action(G_ACTION_MAP(group_), G_ACTION(action));
      g_object_unref(action);
    }
  }
  ~RecordingActions() { g_object_unref(group_); }
  RecordingActions(const RecordingActions&) = delete;
  RecordingActions& operator=(const RecordingActions&) = delete;

  GActionGroup* group() const { return G_ACTION_GROUP(group_); }

  std::vector<std::string> activated;

 private:
  GSimpleActionGroup* group_;
};

}  // namespace velmoran::test
