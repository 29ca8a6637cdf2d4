#include "web.h"

#include <glib/gstdio.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "content.h"
#include "crash_loop.h"
#include "deployment.h"
#include "gobject_ptr.h"
#include "log.h"
#include "page_messages.h"
#include "page_renderer.h"
#include "script_text.h"
#include "session_bus.h"
#include "shell_scripts.h"

namespace velmoran::shell {
namespace {

constexpr const char* kScheme = "app";
constexpr const char* kHost = "localhost";
constexpr const char* kHandlerName = "velmoran";

// Our own pages: app://localhost/<anything>.
bool is_own_uri(const char* uri) {
  if (!uri) return false;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  return g_strcmp0(g_uri_get_scheme(parsed), kScheme) == 0 && g_strcmp0(host, kHost) == 0 &&
         g_uri_get_port(parsed) == -1;
}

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
  GAppLaunchContext* launch =
      display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : g_app_launch_context_new();
  if (display) gdk_app_launch_context_set_timestamp(GDK_APP_LAUNCH_CONTEXT(launch), gtk_get_current_event_time());
  // The browser gets the real session bus back (the web processes run without one).
  if (const char* bus = session_bus_address_for_children()) {
    g_app_launch_context_setenv(launch, "DBUS_SESSION_BUS_ADDRESS", bus);
  }
  // How this program paints its pages is its own choice, not the browser's.
  if (page_renderer::chosen_by_this_program()) g_app_launch_context_unsetenv(launch, "WEBKIT_DISABLE_DMABUF_RENDERER");
  // Nor is the filter of its standard error.
  g_app_launch_context_unsetenv(launch, "VELMORAN_STDERR_FILTER");
  struct Launch {
    std::string uri;
    std::function<void(const std::string&)> failed;
  };
  g_app_info_launch_default_for_uri_async(
      uri, launch, nullptr,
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
  g_object_unref(launch);
}

struct ViewSlot {
  WindowId id = WindowId::Main;
  WebKitUserContentManager* content = nullptr;  // the view's own
  WebKitWebView* view = nullptr;                // owned by its window
  std::string token;                            // what its page interface signs messages with
  CrashLoop crashes{};
  bool recovering = false;  // loading its page again after its web process ended
  bool loaded = false;      // its page was asked for
  // The host's handlers on the view and its content manager: the view lives on in its window.
  std::vector<SignalConnection> handlers;
};

const char* window_name(WindowId id) { return id == WindowId::Main ? "main" : "mini"; }

std::string page_uri(WindowId id) {
  return std::string(kScheme) + "://" + kHost + "/" + (id == WindowId::Main ? "index.html" : "mini.html");
}

// Shown instead of a page whose web process keeps crashing; the button loads the page again.
std::string crash_loop_page(WindowId id) {
  const bool main = id == WindowId::Main;
  return std::string(R"(<!doctype html><html lang="de"><head><meta charset="utf-8"><title>VELMORAN Radio</title>
<style>html,body{height:100%;margin:0}body{display:flex;flex-direction:column;align-items:center;justify-content:center;
gap:)") + (main ? "16px" : "8px") +
         R"(;background:)" + (main ? "#d4202e" : "#1c1617") + R"(;color:#fff;font:)" + (main ? "16px" : "13px") +
         R"(/1.4 sans-serif;text-align:center;padding:0 16px;box-sizing:border-box}
button{font:inherit;padding:6px 18px;border-radius:18px;border:2px solid #fff;background:transparent;color:#fff;cursor:pointer}
button:focus-visible{outline:3px solid #fff;outline-offset:2px}</style></head><body>
<p id="crash-text">Die Anzeige ist mehrmals hintereinander abgestürzt.</p>
<button id="crash-reload" type="button" autofocus>Neu laden</button>
<script>document.getElementById('crash-reload').addEventListener('click',()=>{location.href=)" +
         script_literal(page_uri(id)) + R"(;});</script></body></html>)";
}

// What WebKit keeps in memory while the radio plays for days in the tray.
//
// WebKit's network process copies every byte of a response it may store in its HTTP disk cache,
// and only decides at the end whether to store it, however the response's Cache-Control reads.
// The copy stops at an eighth of the disk cache's capacity. An endless radio stream never ends:
// with the default (web browser) model, whose disk cache takes 1 GB on a disk with 16 GB free, the
// network process grows with the stream's bitrate for hours, up to 128 MB per connection. The
// document browser model keeps an HTTP disk cache (for the covers the page warms) of at most 75 MB,
// so a stream's copy ends after at most about 9 MB, within about ten minutes of playing at
// 128 kbps, and is freed. Its memory cache also holds fewer pictures no page shows any more.
void apply_memory_settings(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

}  // namespace

struct WebHost::Impl {
  PageDeployment deployment;
  CommandHandler on_command;
  GObjectPtr<WebKitWebContext> context;  // the views hold it too
  SignalConnection automation_started;
  bool automation = false;
  std::deque<ViewSlot> views;     // a deque: adding a view moves none of the others
  std::function<bool()> playing;  // whether the radio plays, as the page last reported
  std::function<void(bool)> main_page_lost;
  bool resume_playback = false;  // the main page's next load starts the stored station again
  bool reloaded = false;         // the main page was loaded again after its web process ended
  guint mini_due = 0;            // the mini page's load at the latest
  std::shared_ptr<Impl*> self_ref = std::make_shared<Impl*>(this);  // for answers that may come after it

  ~Impl() {
    if (mini_due) g_source_remove(mini_due);
  }

  ViewSlot* slot_for(WindowId id) {
    for (auto& slot : views) {
      if (slot.id == id) return &slot;
    }
    return nullptr;
  }

  void load(ViewSlot& slot) {
    if (slot.loaded) return;
    slot.loaded = true;
    webkit_web_view_load_uri(slot.view, page_uri(slot.id).c_str());
  }

  // The mini page shares the main page's web process and its thread. Its load at start (parsing,
  // scripts, styles) came between the main page's first bytes and its first script, and put the
  // radio's first sound about 25 ms later. It is loaded once the main page has something to show
  // in it (its first "mini-state"), when its window is shown, or after kMiniDueSeconds.
  static constexpr guint kMiniDueSeconds = 5;
  void load_mini() {
    if (mini_due) g_source_remove(mini_due);
    mini_due = 0;
    if (ViewSlot* mini = slot_for(WindowId::Mini)) load(*mini);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<content::Served> served;
    if (is_own_uri(uri)) served = content::serve(webkit_uri_scheme_request_get_path(request));
    g_autoptr(GInputStream) stream = nullptr;
    gint64 length;
    const char* mime;
    int status = 200;
    if (served) {
      length = static_cast<gint64>(served->body.size());
      mime = served->mime.data();
      auto* body = new std::string(std::move(served->body));
      g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
          body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
      stream = g_memory_input_stream_new_from_bytes(bytes);
    } else {
      static constexpr std::string_view kNotFound = "404 Not Found: this path is not part of the program.\n";
      status = 404;
      length = kNotFound.size();
      mime = "text/plain";
      stream = g_memory_input_stream_new_from_data(kNotFound.data(), length, nullptr);
    }
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, mime);
    // fetch() reads the type from the headers, so it must be there too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime);
    soup_message_headers_set_content_length(headers, length);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    for (auto& slot : impl->views) {
      if (slot.id == WindowId::Main) return slot.view;
    }
    return nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, deployment::kProductName);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
  }

  const ViewSlot* slot_of(WebKitUserContentManager* manager) const {
    for (const auto& slot : views) {
      if (slot.content == manager) return &slot;
    }
    return nullptr;
  }

  // A message from a page (see page_messages.h), checked against the token of the view it came from.
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const ViewSlot* slot = impl->slot_of(manager);
    g_autofree char* text = slot && jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : nullptr;
    PageMessage message = read_page_message(text ? text : "", slot ? slot->token : std::string());
    switch (message.kind) {
      case PageMessage::Kind::Refused:
      case PageMessage::Kind::Malformed:
        webkit_script_message_reply_return_error_message(reply, message.error.c_str());
        return TRUE;
      case PageMessage::Kind::Emit: {
        impl->emit(message.name, message.body);
        g_autoptr(JSCValue) none = jsc_value_new_null(jsc_value_get_context(value));
        webkit_script_message_reply_return_value(reply, none);
        return TRUE;
      }
      case PageMessage::Kind::Invoke: break;
    }
    // The reply may come later (http_request): it and its JavaScript context stay alive until then.
    std::shared_ptr<WebKitScriptMessageReply> pending(webkit_script_message_reply_ref(reply),
                                                      webkit_script_message_reply_unref);
    std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), g_object_unref);
    impl->on_command(slot->id, message.name, message.body, [pending, context](Reply r) {
      if (!r.ok) {
        webkit_script_message_reply_return_error_message(pending.get(), r.error.c_str());
        return;
      }
      // As text, which the page interface parses in the page's own process (see page_interface.js).
      const std::string json = r.json.empty() ? page_json(r.value) : std::move(r.json);
      g_autoptr(JSCValue) answer = jsc_value_new_string(context.get(), json.c_str());
      webkit_script_message_reply_return_value(pending.get(), answer);
    });
    return TRUE;
  }

  // Every frame stays on our own origin; a web link the listener follows (a new browsing context,
  // or a click that would leave the page) opens in the browser instead.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (clicked && !is_own_uri(uri))) {
      static_cast<Impl*>(self)->open_link(view, uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (is_own_uri(uri) || (uri && g_str_has_prefix(uri, "about:"))) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    log_line(std::string("[shell] navigation refused: ") + (uri ? uri : ""));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
    static_cast<Impl*>(self)->open_link(view, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
  }

  // A link the listener followed out of the page. When nothing opens it, the pages hear
  // "link-failed" (the main page says so in its pill).
  void open_link(WebKitWebView* view, const char* uri) {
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

  // Events reach the page as the arguments of one fixed function body, which JavaScriptCore
  // compiles once. A script text with the payload written into it would be a new program, compiled
  // and kept in the engine's code cache, for every song.
  void emit(const std::string& event, const nlohmann::json& payload) {
    if (event == "mini-state") load_mini();
    const std::string name = page_json(event);
    const std::string json = page_json(payload);
    for (auto& slot : views) {
      if (!slot.loaded) continue;  // it asks for what it shows once it is there
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "event", "s", name.c_str());
      g_variant_dict_insert(&args, "payload", "s", json.c_str());
      webkit_web_view_call_async_javascript_function(slot.view, kEventDispatchBody, -1, g_variant_dict_end(&args),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  std::string page_interface_script(WindowId id, const std::string& token) const {
    nlohmann::json dep = {{"radioApiBase", deployment.radio_api_base},
                          {"musicApiBase", deployment.music_api_base},
                          {"siteUrl", deployment.site_url},
                          {"version", ::velmoran::deployment::kAppVersion}};
    const bool main = id == WindowId::Main;
    nlohmann::json recovery = {{"reloaded", main && reloaded}, {"resumePlayback", main && resume_playback}};
    // Values go in as escaped literals: a site address may hold quotes or a line separator.
    std::string js = fill_script(scripts::kPageInterface, "'@TOKEN@'", token);
    js = fill_script(std::move(js), "/*@RECOVERY@*/ {}", recovery);
    return fill_script(std::move(js), "/*@DEPLOYMENT@*/ {}", dep);
  }

  // The page interface (and, for the main window, the bridge) at document start of every load.
  void install_scripts(WebKitUserContentManager* ucm, WindowId id, const std::string& token) const {
    auto add_script = [ucm](const std::string& source) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, script);
      webkit_user_script_unref(script);
    };
    webkit_user_content_manager_remove_all_scripts(ucm);
    add_script(page_interface_script(id, token));
    if (id == WindowId::Main) add_script(bridge_script());
  }

  // ---- a web process that ended -------------------------------------------------------------
  // The view goes blank: load its page again. The main page comes back on the stored station and
  // plays again if the radio played. Crashes in quick succession end in an error text with a
  // reload button instead of a loop.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    for (auto& slot : impl->views) {
      if (slot.view == view) impl->recover(slot, reason);
    }
  }

  void recover(ViewSlot& slot, WebKitWebProcessTerminationReason reason) {
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was ended"
                                                                         : "crashed";
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      log_line(std::string("[shell] web process of the ") + window_name(slot.id) + " window " + why);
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
      log_line(std::string("[shell] web process of the ") + window_name(slot.id) + " window " + why +
               " again; showing the reload button");
      const std::string html = crash_loop_page(slot.id);
      std::string base = std::string(kScheme) + "://" + kHost + "/";
      webkit_web_view_load_html(slot.view, html.c_str(), base.c_str());
      if (slot.id == WindowId::Main && main_page_lost) main_page_lost(false);
      return;
    }
    log_line(std::string("[shell] web process of the ") + window_name(slot.id) + " window " + why +
             "; loading the page again");
    if (slot.id == WindowId::Main && main_page_lost) main_page_lost(true);
    slot.recovering = true;
    slot.loaded = true;
    webkit_web_view_load_uri(slot.view, page_uri(slot.id).c_str());
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    for (auto& slot : static_cast<Impl*>(self)->views) {
      if (slot.view != view || !slot.recovering) continue;
      slot.recovering = false;
      log_line(std::string("[shell] the ") + window_name(slot.id) + " window's page is back");
    }
  }

  std::string bridge_script() const {
    std::string cover = deployment.site_url;
    while (!cover.empty() && cover.back() == '/') cover.pop_back();
    cover += "/apple-icon.png";
    return fill_script(scripts::kBridge, "'@FALLBACK_COVER@'", cover);
  }
};

WebHost::WebHost(PageDeployment deployment, CommandHandler on_command) : impl_(std::make_unique<Impl>()) {
  impl_->deployment = std::move(deployment);
  impl_->on_command = std::move(on_command);

  // Website data (localStorage, IndexedDB) and caches persist under the per-user XDG folders.
  g_autofree char* data_dir = g_build_filename(g_get_user_data_dir(), deployment::kAppId, "webdata", nullptr);
  g_autofree char* cache_dir = g_build_filename(g_get_user_cache_dir(), deployment::kAppId, "webcache", nullptr);
  g_autoptr(WebKitWebsiteDataManager) manager =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  impl_->context.reset(webkit_web_context_new_with_website_data_manager(manager));
  WebKitWebContext* context = impl_->context.get();
  apply_memory_settings(context);

  webkit_web_context_register_uri_scheme(context, kScheme, Impl::on_scheme_request, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  const char* automation = std::getenv("VELMORAN_AUTOMATION");
  impl_->automation = automation && std::string_view(automation) == "1";
  if (impl_->automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    impl_->automation_started = SignalConnection(
        context, g_signal_connect(context, "automation-started", G_CALLBACK(Impl::on_automation_started), impl_.get()));
  }
}

WebHost::~WebHost() = default;

bool WebHost::automation_enabled() const { return impl_->automation; }

std::string WebHost::trust_certificate_for_host(const std::string& cert_file, const std::string& host) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsCertificate) cert = g_tls_certificate_new_from_file(cert_file.c_str(), &error);
  if (!cert) return error ? error->message : "unreadable certificate";
  webkit_web_context_allow_tls_certificate_for_host(impl_->context.get(), cert, host.c_str());
  return {};
}

void WebHost::set_playing_probe(std::function<bool()> playing) { impl_->playing = std::move(playing); }

void WebHost::set_main_page_lost_handler(std::function<void(bool reloading)> lost) {
  impl_->main_page_lost = std::move(lost);
}

void WebHost::emit(const std::string& event, const nlohmann::json& payload) { impl_->emit(event, payload); }

WebKitWebView* WebHost::create_view(WindowId id) {
  const bool main = id == WindowId::Main;
  g_autoptr(WebKitUserContentManager) ucm = webkit_user_content_manager_new();
  std::string token = new_page_token();
  impl_->install_scripts(ucm, id, token);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
  std::vector<SignalConnection> handlers;
  handlers.emplace_back(ucm, g_signal_connect(ucm, "script-message-with-reply-received::velmoran",
                                              G_CALLBACK(Impl::on_message), impl_.get()));

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, impl_->automation);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (main) {
    // Full-rate timers while the window is hidden in the tray: the radio keeps polling.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
    webkit_feature_list_unref(features);
  }

  g_autoptr(WebKitWebsitePolicies) policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The mini page lives in the main page's web process: one process for both windows. Its own
  // settings, scripts and message handler (with its own token) still apply to it alone.
  WebKitWebView* related = nullptr;
  for (const auto& slot : impl_->views) {
    if (slot.id == WindowId::Main && !main) related = slot.view;
  }
  // A related view takes its web context from the view it is related to.
  auto* view =
      WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                             "user-content-manager", ucm, "website-policies", policies, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(), "settings",
                                             settings, "user-content-manager", ucm, "website-policies", policies,
                                             "is-controlled-by-automation", main && impl_->automation, nullptr));

  GdkRGBA bg =
      main ? GdkRGBA{212 / 255.0, 32 / 255.0, 46 / 255.0, 1.0} : GdkRGBA{28 / 255.0, 22 / 255.0, 23 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &bg);
  const std::pair<const char*, GCallback> view_signals[] = {
      {"decide-policy", G_CALLBACK(Impl::on_decide_policy)},
      {"create", G_CALLBACK(Impl::on_create)},
      {"web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated)},
      {"load-changed", G_CALLBACK(Impl::on_load_changed)},
  };
  for (const auto& [signal, callback] : view_signals) {
    handlers.emplace_back(view, g_signal_connect(view, signal, callback, impl_.get()));
  }

  ViewSlot& slot = impl_->views.emplace_back();
  slot.id = id;
  slot.content = ucm;
  slot.view = view;
  slot.token = std::move(token);
  slot.handlers = std::move(handlers);
  if (main || !related) {
    impl_->load(slot);
  } else {
    impl_->mini_due = g_timeout_add_seconds(
        Impl::kMiniDueSeconds,
        [](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          impl->mini_due = 0;
          impl->load_mini();
          return G_SOURCE_REMOVE;
        },
        impl_.get());
    // Shown before that: loaded now (the window shows its background until the page is there).
    slot.handlers.emplace_back(
        view, g_signal_connect_swapped(
                  view, "map", G_CALLBACK(+[](gpointer self) { static_cast<Impl*>(self)->load_mini(); }), impl_.get()));
  }
  return view;
}

}  // namespace velmoran::shell
