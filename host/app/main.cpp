#include <gdk/gdk.h>

#include "app.h"

int main(int argc, char** argv) {
  // X11 first, XWayland under a Wayland session: only there can the mini window be placed under
  // the tray icon and kept above, and an XEmbed tray be found. Pure Wayland when there is no X.
  gdk_set_allowed_backends("x11,wayland");
  return velmoran::shell::run(argc, argv);
}
