#pragma once
// The application's actions: what the tray menu, the media controls (MPRIS) and
// the keyboard shortcuts do, each by activating one of these in the
// application's action group ("app.<name>"). The media actions (toggle, next,
// previous, play, pause, stop) become the `media-action` event of the pages
// under their own name.
#include <gio/gio.h>

namespace velmoran::shell::actions {

inline constexpr const char *kToggle = "toggle";
inline constexpr const char *kNext = "next";
inline constexpr const char *kPrevious = "previous";
inline constexpr const char *kPlay = "play";
inline constexpr const char *kPause = "pause";
inline constexpr const char *kStop = "stop";
inline constexpr const char *kOpen = "open";                 // show the main window
inline constexpr const char *kMini = "mini-player";          // show the mini player under the tray icon
inline constexpr const char *kQuit = "quit";                 // end the program with exit code 0
inline constexpr const char *kCloseWindow = "close-window";  // what the main window's close button does
// The page's sleep timer, by choice (one of page::kSleepChoices in page_facts.h);
// its state is the running choice.
inline constexpr const char *kSleepTimer = "sleep-timer";

inline constexpr const char *kMediaActions[] = {kToggle, kNext, kPrevious, kPlay, kPause, kStop};

// The tray menu: sections of items and submenus, each item naming an "app."
// action (a new reference). Sections are shown with separators between them.
GMenuModel *new_tray_menu();

}  // namespace velmoran::shell::actions
