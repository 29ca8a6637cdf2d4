// A web process that ended. The view goes blank: its page loads again. The main page comes back on
// the stored station and plays again if the radio played. Crashes in quick succession end in the
// crash page (www/crash.html) with a reload button instead of a loop.
//
// A web process that stops answering (a media pipeline that deadlocks, a script that never ends)
// would leave a page that neither plays on nor heals, hidden in the tray for days. WebKit tells
// when a process has not answered its checks for a few seconds; one that still has not after
// kHangSeconds is ended, and its pages come back as after a crash.
#include "log.h"
#include "web_host.h"

namespace velmoran::shell {
namespace {

constexpr guint kHangSeconds = 30;
// How long after the host ended a process that did not answer its views' endings are its doing.
constexpr auto kHungEndingWindow = std::chrono::seconds(10);

// The crash page of a window; its button loads the window's page again.
std::string crash_page_uri(WindowId id) {
  return web::own_uri(id == WindowId::Main ? "crash.html" : "crash.html?window=mini");
}

}  // namespace

void WebHost::Impl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  for (auto& slot : impl->views) {
    if (slot.view == view) impl->recover(slot, reason);
  }
}

void WebHost::Impl::on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  const bool responsive = webkit_web_view_get_is_web_process_responsive(view) != FALSE;
  for (auto& slot : impl->views) {
    if (slot.view == view) impl->watch_answers(slot, responsive);
  }
}

void WebHost::Impl::watch_answers(ViewSlot& slot, bool responsive) {
  const std::string which = std::string("[shell] web process of the ") + web::window_name(slot.id) + " window";
  if (responsive) {
    if (slot.hang_due) log_line(which + " answers again");
    slot.hang_due.reset();
    return;
  }
  if (slot.hang_due) return;
  log_line(which + " does not answer");
  struct Due {
    Impl* impl;
    WindowId id;
  };
  slot.hang_due.reset(g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kHangSeconds,
      [](gpointer data) -> gboolean {
        const auto* due = static_cast<Due*>(data);
        ViewSlot* hung = due->impl->slot_for(due->id);
        if (!hung) return G_SOURCE_REMOVE;
        hung->hang_due.forget();
        if (webkit_web_view_get_is_web_process_responsive(hung->view)) return G_SOURCE_REMOVE;
        log_line(std::string("[shell] web process of the ") + web::window_name(due->id) +
                 " window has not answered for " + std::to_string(kHangSeconds) + " s; ending it");
        due->impl->hung_process_ended = std::chrono::steady_clock::now();
        webkit_web_view_terminate_web_process(hung->view);
        return G_SOURCE_REMOVE;
      },
      new Due{this, slot.id}, [](gpointer data) { delete static_cast<Due*>(data); }));
}

void WebHost::Impl::recover(ViewSlot& slot, WebKitWebProcessTerminationReason reason) {
  slot.hang_due.reset();
  const bool hung = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API &&
                    hung_process_ended != std::chrono::steady_clock::time_point{} &&
                    std::chrono::steady_clock::now() - hung_process_ended < kHungEndingWindow;
  const char* why = hung                                                 ? "did not answer"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API     ? "was ended"
                                                                         : "crashed";
  const std::string which = std::string("[shell] web process of the ") + web::window_name(slot.id) + " window " + why;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !hung) {
    log_line(which);
    return;
  }
  if (slot.id == WindowId::Main) {
    // The flag keeps the last state the page reported, also across a crash before the page
    // that came back had played.
    resume_playback = playing && playing();
    reloaded = true;
  }
  install_scripts(slot.content, slot.id, slot.token);
  if (slot.crashes.record(CrashLoop::Clock::now())) {
    log_line(which + " again; showing the reload button");
    webkit_web_view_load_uri(slot.view, crash_page_uri(slot.id).c_str());
    if (slot.id == WindowId::Main && main_page_lost) main_page_lost(false);
    return;
  }
  log_line(which + "; loading the page again");
  if (slot.id == WindowId::Main && main_page_lost) main_page_lost(true);
  slot.recovering = true;
  slot.loaded = true;
  webkit_web_view_load_uri(slot.view, web::page_uri(slot.id).c_str());
}

void WebHost::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  for (auto& slot : static_cast<Impl*>(self)->views) {
    if (slot.view != view || !slot.recovering) continue;
    slot.recovering = false;
    log_line(std::string("[shell] the ") + web::window_name(slot.id) + " window's page is back");
  }
}

}  // namespace velmoran::shell
