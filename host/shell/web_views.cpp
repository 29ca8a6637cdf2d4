// The views of the two windows. The mini view lives in the main view's web process and loads its
// page late, so that the main page starts alone.
#include <utility>

#include "page_facts.h"
#include "page_messages.h"
#include "web_host.h"

namespace velmoran::shell {
namespace {

constexpr const char* kHandlerName = "velmoran";

// The mini page shares the main page's web process and its thread. Its load at start (parsing,
// scripts, styles) came between the main page's first bytes and its first script, and put the
// radio's first sound about 25 ms later. It is loaded once the main page has something to show
// in it (its first "mini-state"), when its window is shown, or after kMiniDueSeconds.
constexpr guint kMiniDueSeconds = 5;

WebKitSettings* new_view_settings(bool main, bool automation) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, automation);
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
  return settings;
}

}  // namespace

ViewSlot* WebHost::Impl::slot_for(WindowId id) {
  for (auto& slot : views) {
    if (slot.id == id) return &slot;
  }
  return nullptr;
}

void WebHost::Impl::load(ViewSlot& slot) {
  if (slot.loaded) return;
  slot.loaded = true;
  webkit_web_view_load_uri(slot.view, web::page_uri(slot.id).c_str());
}

void WebHost::Impl::load_mini() {
  mini_due.reset();
  if (ViewSlot* mini = slot_for(WindowId::Mini)) load(*mini);
}

void WebHost::Impl::load_mini_later(ViewSlot& mini) {
  mini_due.reset(g_timeout_add_seconds(
      kMiniDueSeconds,
      [](gpointer self) -> gboolean {
        auto* impl = static_cast<Impl*>(self);
        impl->mini_due.forget();
        impl->load_mini();
        return G_SOURCE_REMOVE;
      },
      this));
  // Shown before that: loaded now (the window shows its background until the page is there).
  const auto on_map = +[](gpointer self) { static_cast<Impl*>(self)->load_mini(); };
  mini.handlers.emplace_back(mini.view, g_signal_connect_swapped(mini.view, "map", G_CALLBACK(on_map), this));
}

WebKitWebView* WebHost::create_view(WindowId id) {
  const bool main = id == WindowId::Main;
  g_autoptr(WebKitUserContentManager) ucm = webkit_user_content_manager_new();
  std::string token = new_page_token();
  impl_->install_scripts(ucm, id, token);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
  std::vector<SignalConnection> handlers;
  handlers.emplace_back(ucm, g_signal_connect(ucm, "script-message-with-reply-received::velmoran",
                                              G_CALLBACK(Impl::on_message), impl_.get()));

  g_autoptr(WebKitSettings) settings = new_view_settings(main, impl_->automation);
  g_autoptr(WebKitWebsitePolicies) policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The mini page lives in the main page's web process: one process for both windows. Its own
  // settings, scripts and message handler (with its own token) still apply to it alone.
  const ViewSlot* main_slot = main ? nullptr : impl_->slot_for(WindowId::Main);
  WebKitWebView* related = main_slot ? main_slot->view : nullptr;
  // A related view takes its web context from the view it is related to.
  auto* view =
      WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                             "user-content-manager", ucm, "website-policies", policies, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(), "settings",
                                             settings, "user-content-manager", ucm, "website-policies", policies,
                                             "is-controlled-by-automation", main && impl_->automation, nullptr));

  GdkRGBA bg{};
  if (!gdk_rgba_parse(&bg, main ? page::kBrandRed : "#1c1617")) bg = GdkRGBA{0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &bg);
  const std::pair<const char*, GCallback> view_signals[] = {
      {"decide-policy", G_CALLBACK(Impl::on_decide_policy)},
      {"create", G_CALLBACK(Impl::on_create)},
      {"web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated)},
      {"load-changed", G_CALLBACK(Impl::on_load_changed)},
      {"notify::is-web-process-responsive", G_CALLBACK(Impl::on_responsive_changed)},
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
    impl_->load_mini_later(slot);
  }
  return view;
}

}  // namespace velmoran::shell
