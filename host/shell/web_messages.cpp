// The page interface: commands from pages (see page_messages.h), each checked against the token
// of the view it came from; events to the pages; the scripts every page gets at its start.
#include "deployment.h"
#include "page_messages.h"
#include "script_text.h"
#include "shell_scripts.h"
#include "web_host.h"

namespace velmoran::shell {

const ViewSlot* WebHost::Impl::slot_of(WebKitUserContentManager* manager) const {
  for (const auto& slot : views) {
    if (slot.content == manager) return &slot;
  }
  return nullptr;
}

gboolean WebHost::Impl::on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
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
    if (!r) {
      webkit_script_message_reply_return_error_message(pending.get(), r.error().c_str());
      return;
    }
    // As text, which the page interface parses in the page's own process (see page_interface.js).
    const std::string json = page_text(std::move(r).value());
    g_autoptr(JSCValue) answer = jsc_value_new_string(context.get(), json.c_str());
    webkit_script_message_reply_return_value(pending.get(), answer);
  });
  return TRUE;
}

// Events reach the page as the arguments of one fixed function body, which JavaScriptCore
// compiles once. A script text with the payload written into it would be a new program, compiled
// and kept in the engine's code cache, for every song.
void WebHost::Impl::emit(const std::string& event, const nlohmann::json& payload) {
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

void WebHost::emit(const std::string& event, const nlohmann::json& payload) { impl_->emit(event, payload); }

// The page interface (and, for the main window, the bridge) at document start of every load.
void WebHost::Impl::install_scripts(WebKitUserContentManager* ucm, WindowId id, const std::string& token) const {
  auto add_script = [ucm](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  const nlohmann::json where = {{"radioApiBase", deployment.radio_api_base},
                                {"musicApiBase", deployment.music_api_base},
                                {"siteUrl", deployment.site_url},
                                {"version", ::velmoran::deployment::kAppVersion}};
  const bool main = id == WindowId::Main;
  const nlohmann::json recovery = {{"reloaded", main && reloaded}, {"resumePlayback", main && resume_playback}};
  webkit_user_content_manager_remove_all_scripts(ucm);
  add_script(page_interface_text(scripts::kPageInterface, token, recovery, where));
  if (main) add_script(bridge_text(scripts::kBridge, deployment.site_url));
}

}  // namespace velmoran::shell
