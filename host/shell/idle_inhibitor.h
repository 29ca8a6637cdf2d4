#pragma once
// Keeps the desktop from suspending or blanking on idle while the radio plays or the radio alarm is
// due (gtk_application_inhibit with the idle flag only: a suspend the user asks for is never held up).
#include <gtk/gtk.h>

#include <functional>

namespace velmoran::shell {

class IdleInhibitor {
 public:
  // `window`: the window the request is made for (may be null). `changed` hears every change of
  // whether the request is held.
  IdleInhibitor(GtkApplication* app, GtkWindow* window, std::function<void(bool held)> changed);
  ~IdleInhibitor();
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  // Takes the request while `playing` or while the radio alarm is due, releases it otherwise.
  void set_playing(bool playing);
  // The radio alarm goes off soon or rings: the machine must stay awake for it.
  void set_alarm_due(bool due);
  bool held() const { return cookie_ != 0; }

 private:
  void update();

  bool playing_ = false;
  bool alarm_due_ = false;
  GtkApplication* app_;
  GtkWindow* window_;
  std::function<void(bool)> changed_;
  guint cookie_ = 0;
  bool refused_ = false;  // the desktop offers none: said once, asked again on the next play
};

}  // namespace velmoran::shell
