// What a page may load: every frame stays on our own origin. A web link the listener follows (a new
// browsing context, or a click that would leave the page) opens in the browser instead.
#include <memory>

#include "log.h"
#include "page_renderer.h"
#include "session_bus.h"
#include "web_host.h"

namespace velmoran::shell {
namespace {

// A web address (http or https with a host) opens in the listener's browser; nothing else a page
// asks for (file:, data:, custom schemes) leaves the program.
bool is_web_address(const char* uri) {
  if (!uri) return false;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  return (g_strcmp0(scheme, "https") == 0 || g_strcmp0(scheme, "http") == 0) && host && *host;
}

// Hands `uri` to the desktop's handler for web addresses, as other desktop programs do (GIO asks
// the OpenURI portal instead inside a sandbox). The launch runs on its own; `failed` is called on
// the main thread when nothing could open it.
void open_in_browser(WebKitWebView* view, const char* uri, std::function<void(const std::string&)> failed) {
  GdkDisplay* display = view ? gtk_widget_get_display(GTK_WIDGET(view)) : gdk_display_get_default();
  GObjectPtr<GAppLaunchContext> launch(display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                                               : g_app_launch_context_new());
  if (display) {
    gdk_app_launch_context_set_timestamp(GDK_APP_LAUNCH_CONTEXT(launch.get()), gtk_get_current_event_time());
  }
  // The browser gets the real session bus back (the web processes run without one).
  if (const char* bus = session_bus_address_for_children()) {
    g_app_launch_context_setenv(launch.get(), "DBUS_SESSION_BUS_ADDRESS", bus);
  }
  // How this program paints its pages is its own choice, not the browser's.
  if (page_renderer::chosen_by_this_program()) {
    g_app_launch_context_unsetenv(launch.get(), "WEBKIT_DISABLE_DMABUF_RENDERER");
  }
  // Nor is the filter of its standard error.
  g_app_launch_context_unsetenv(launch.get(), "VELMORAN_STDERR_FILTER");
  struct Launch {
    std::string uri;
    std::function<void(const std::string&)> failed;
  };
  g_app_info_launch_default_for_uri_async(
      uri, launch.get(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Launch> job(static_cast<Launch*>(data));
        g_autoptr(GError) error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          log_line("[shell] opened " + job->uri + " in the browser");
          return;
        }
        log_line("[shell] could not open " + job->uri + ": " + (error ? error->message : "?"));
        if (job->failed) job->failed(job->uri);
      },
      new Launch{uri, std::move(failed)});
}

}  // namespace

gboolean WebHost::Impl::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (clicked && !web::is_own_uri(uri))) {
    static_cast<Impl*>(self)->open_link(view, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (web::is_own_uri(uri) || (uri && g_str_has_prefix(uri, "about:"))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  log_line(std::string("[shell] navigation refused: ") + (uri ? uri : ""));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* WebHost::Impl::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
  static_cast<Impl*>(self)->open_link(view, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

// A link the listener followed out of the page. When nothing opens it, the pages hear
// "link-failed" (the main page says so in its pill).
void WebHost::Impl::open_link(WebKitWebView* view, const char* uri) {
  if (!is_web_address(uri)) {
    log_line(std::string("[shell] link not opened, not a web address: ") + (uri ? uri : ""));
    emit("link-failed", uri ? uri : "");
    return;
  }
  std::weak_ptr<Impl*> host = self_ref;
  open_in_browser(view, uri, [host](const std::string& failed) {
    if (auto impl = host.lock()) (*impl)->emit("link-failed", failed);
  });
}

}  // namespace velmoran::shell
