#include "actions.h"

#include <string>
#include <utility>

#include "page_facts.h"
#include "sleep_timer.h"

namespace velmoran::shell::actions {
namespace {

void append(GMenu *menu, const char *label, const char *action) {
  g_menu_append(menu, label, (std::string("app.") + action).c_str());
}

}  // namespace

GMenuModel *new_tray_menu() {
  // First the mini player: some panels (GNOME's) open the menu on a single click and activate the
  // icon only on a double click.
  g_autoptr(GMenu) windows = g_menu_new();
  append(windows, "Mini-Player öffnen", kMini);
  // Next stands above previous, unlike the mini page's buttons.
  g_autoptr(GMenu) playback = g_menu_new();
  append(playback, "Play / Pause", kToggle);
  append(playback, "Nächster Sender", kNext);
  append(playback, "Vorheriger Sender", kPrevious);
  // The sleep timer's choices, marked by the action's state.
  g_autoptr(GMenu) sleep_choices = g_menu_new();
  for (const auto choice : page::kSleepChoices) {
    g_menu_append(sleep_choices, sleep_choice_label(choice).c_str(),
                  (std::string("app.") + kSleepTimer + "::" + std::string(choice)).c_str());
  }
  g_autoptr(GMenu) sleep = g_menu_new();
  g_menu_append_submenu(sleep, "Schlaf-Timer", G_MENU_MODEL(sleep_choices));
  g_autoptr(GMenu) program = g_menu_new();
  append(program, "Fenster öffnen", kOpen);
  append(program, "VELMORAN Radio beenden", kQuit);
  GMenu *menu = g_menu_new();
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(windows));
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(playback));
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(sleep));
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(program));
  return G_MENU_MODEL(menu);
}

}  // namespace velmoran::shell::actions
