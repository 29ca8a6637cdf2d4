// WebDriver (the e2e tests) drives the main view, and only when VELMORAN_AUTOMATION=1 is in the
// environment.
#include <cstdlib>
#include <string_view>

#include "deployment.h"
#include "web_host.h"

namespace velmoran::shell {

// Reads the environment once, while WebHost is constructed, and starts a chain of signals: the
// context announces a session, which is told the application's name and, when it asks for a view,
// is handed the main window's existing one.
void WebHost::Impl::allow_automation_if_asked() {
  const char* asked = std::getenv("VELMORAN_AUTOMATION");
  // The null test comes first because a string_view cannot be built from null; "true" or "01"
  // leaves automation off.
  automation = asked && std::string_view(asked) == "1";
  if (!automation) return;
  webkit_web_context_set_automation_allowed(context.get(), TRUE);
  automation_started = SignalConnection(
      context.get(), g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), this));
}

void WebHost::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, deployment::kProductName);
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference, so ours is dropped here.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* WebHost::Impl::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  ViewSlot* main = static_cast<Impl*>(self)->slot_for(WindowId::Main);
  return main ? main->view : nullptr;
}

bool WebHost::automation_enabled() const { return impl_->automation; }

}  // namespace velmoran::shell
