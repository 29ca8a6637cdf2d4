// A web process that ended. The view goes blank: its page loads again. The main page comes back on
// the stored station and plays again if the radio played. Crashes in quick succession end in the
// crash page (www/crash.html) with a reload button instead of a loop.
#include "log.h"
#include "web_host.h"

namespace velmoran::shell {
namespace {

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

void WebHost::Impl::recover(ViewSlot& slot, WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was ended"
                                                                       : "crashed";
  const std::string which = std::string("[shell] web process of the ") + web::window_name(slot.id) + " window " + why;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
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
