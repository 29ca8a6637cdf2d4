#include "idle_inhibitor.h"

#include <utility>

#include "log.h"

namespace velmoran::shell {

namespace {
constexpr const char* kReason = "Das Radio spielt";
}

IdleInhibitor::IdleInhibitor(GtkApplication* app, GtkWindow* window, std::function<void(bool)> changed)
    : app_(app), window_(window), changed_(std::move(changed)) {
  if (window_) g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

IdleInhibitor::~IdleInhibitor() {
  if (cookie_) gtk_application_uninhibit(app_, cookie_);
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

void IdleInhibitor::set_playing(bool playing) {
  if (playing == held()) return;
  if (playing) {
    cookie_ = gtk_application_inhibit(app_, window_, GTK_APPLICATION_INHIBIT_IDLE, kReason);
    if (!cookie_) {
      if (!refused_) log_line("[power] the desktop keeps no idle inhibitor: it may suspend while the radio plays");
      refused_ = true;
      return;
    }
    refused_ = false;
    log_line("[power] idle suspend held off while the radio plays");
  } else {
    gtk_application_uninhibit(app_, cookie_);
    cookie_ = 0;
    log_line("[power] idle suspend allowed again");
  }
  if (changed_) changed_(held());
}

}  // namespace velmoran::shell
