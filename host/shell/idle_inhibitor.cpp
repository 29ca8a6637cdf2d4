/*
 * Folds two flags, playing and alarm due, into a single GTK inhibit request. Each setter stores
 * its flag and calls update(), which compares what is wanted with held() and turns to GTK only on
 * a difference, so a repeated call changes nothing.
 */
#include "idle_inhibitor.h"

#include <utility>

#include "log.h"

namespace velmoran::shell {

namespace {
constexpr const char* kReason = "Das Radio spielt";
constexpr const char* kAlarmReason = "Der Radiowecker klingelt gleich";
}  // namespace

IdleInhibitor::IdleInhibitor(GtkApplication* app, GtkWindow* window, std::function<void(bool)> changed)
    : app_(app), window_(window), changed_(std::move(changed)) {
  // GObject sets window_ to null if the window goes first: a later inhibit call then gets null
  // instead of a dangling pointer.
  if (window_) g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

IdleInhibitor::~IdleInhibitor() {
  if (cookie_) gtk_application_uninhibit(app_, cookie_);
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

void IdleInhibitor::set_playing(bool playing) {
  playing_ = playing;
  update();
}

void IdleInhibitor::set_alarm_due(bool due) {
  alarm_due_ = due;
  update();
}

void IdleInhibitor::update() {
  const bool wanted = playing_ || alarm_due_;
  if (wanted == held()) return;
  if (wanted) {
    // The reason is chosen once per request: play that starts while the alarm's request is held
    // leaves the alarm text in place.
    cookie_ = gtk_application_inhibit(app_, window_, GTK_APPLICATION_INHIBIT_IDLE, playing_ ? kReason : kAlarmReason);
    if (!cookie_) {
      if (!refused_) log_line("[power] the desktop keeps no idle inhibitor: it may suspend while the radio plays");
      refused_ = true;
      return;
    }
    refused_ = false;
    log_line(playing_ ? "[power] idle suspend held off while the radio plays"
                      : "[power] idle suspend held off: the radio alarm is due");
  } else {
    gtk_application_uninhibit(app_, cookie_);
    cookie_ = 0;
    log_line("[power] idle suspend allowed again");
  }
  if (changed_) changed_(held());
}

}  // namespace velmoran::shell
