#include "commands.h"

#include <optional>

#include "http_request.h"
#include "log.h"
#include "page_messages.h"

namespace velmoran {
namespace {

using json = nlohmann::json;

Reply ok(json value = nullptr) { return Reply{true, std::move(value), {}}; }
Reply rejected(std::string error) { return Reply{false, nullptr, std::move(error)}; }

// Reads the required parameter `param` of `command`; fills `error` when it is missing.
const json* param(const json& args, const char* name, const std::string& command, std::string& error) {
  if (args.is_object()) {
    if (const auto it = args.find(name); it != args.end()) return &*it;
  }
  error = argument_error(name, command, "missing field");
  return nullptr;
}

std::optional<std::string> text_param(const json& args, const char* name, const std::string& command,
                                      std::string& error) {
  const json* v = param(args, name, command, error);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    error = argument_error(name, command, "expected a string, got " + json_type_word(*v));
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<MediaMeta> decode_meta(const json& meta, std::string& why) {
  if (!meta.is_object()) {
    why = "expected a record, got " + json_type_word(meta);
    return std::nullopt;
  }
  MediaMeta m;
  const std::pair<const char*, std::optional<std::string>*> fields[] = {
      {"title", &m.title}, {"artist", &m.artist}, {"album", &m.album}, {"cover", &m.cover}};
  for (const auto& [name, slot] : fields) {
    const auto it = meta.find(name);
    if (it == meta.end() || it->is_null()) continue;
    if (!it->is_string()) {
      why = std::string("field `") + name + "`: expected a string, got " + json_type_word(*it);
      return std::nullopt;
    }
    *slot = it->get<std::string>();
  }
  return m;
}

}  // namespace

std::string argument_error(const std::string& param, const std::string& command, const std::string& why) {
  return "invalid args `" + param + "` for command `" + command + "`: " + why;
}

CommandHost::CommandHost(std::shared_ptr<HttpClient> http, std::shared_ptr<PrefsStore> prefs, ShellHooks hooks)
    : http_(std::move(http)), prefs_(std::move(prefs)), hooks_(std::move(hooks)) {}

void CommandHost::invoke(const std::string& command, const nlohmann::json& args, ReplyFn reply) {
  // `reply` runs exactly once, also when something below throws.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto answer = [reply = std::move(reply), answered](Reply r) {
    if (!answered->exchange(true) && reply) reply(std::move(r));
  };
  try {
    std::string error;
    if (command == "http_request") {
      const json* req = param(args, "req", command, error);
      if (!req) return answer(rejected(error));
      std::string why;
      const auto options = decode_request_options(*req, why);
      if (!options) return answer(rejected(argument_error("req", command, why)));
      if (!http_) return answer(rejected("http client unavailable"));
      run_http_request(*http_, *options, [answer](HttpOutcome outcome) {
        if (!outcome.ok()) return answer(rejected(outcome.error()));
        // Written here, on the client's thread: a picture's answer is megabytes of text, and the
        // main thread then only hands it to the page.
        Reply r;
        r.json = page_json(outcome.value());
        answer(std::move(r));
      });
      return;
    }
    if (command == "prefs_get") {
      const auto key = text_param(args, "key", command, error);
      if (!key) return answer(rejected(error));
      if (!prefs_) return answer(ok());
      const auto value = prefs_->get(*key);
      return answer(value ? ok(*value) : ok());
    }
    if (command == "prefs_set") {
      const auto key = text_param(args, "key", command, error);
      if (!key) return answer(rejected(error));
      const auto value = text_param(args, "value", command, error);
      if (!value) return answer(rejected(error));
      if (!prefs_) return answer(rejected("preferences unavailable"));
      // The value is answered from memory at once; the reply waits for the file on the store's writer.
      prefs_->set_async(*key, *value, [answer](PrefsStore::WriteResult failure) {
        answer(failure ? rejected(std::move(*failure)) : ok());
      });
      return;
    }
    if (command == "media_set_metadata") {
      const json* meta = param(args, "meta", command, error);
      if (!meta) return answer(rejected(error));
      std::string why;
      const auto decoded = decode_meta(*meta, why);
      if (!decoded) return answer(rejected(argument_error("meta", command, why)));
      if (hooks_.set_metadata) hooks_.set_metadata(*decoded);
      return answer(ok());
    }
    if (command == "media_set_state") {
      const auto state = text_param(args, "state", command, error);
      if (!state) return answer(rejected(error));
      playing_.store(*state == "playing" || *state == "buffering");
      if (hooks_.set_state) hooks_.set_state(*state);
      return answer(ok());
    }
    if (command == "notify_song") {
      const json* song = param(args, "song", command, error);
      if (!song) return answer(rejected(error));
      std::string why;
      const auto decoded = decode_meta(*song, why);
      if (!decoded) return answer(rejected(argument_error("song", command, why)));
      if (hooks_.notify_song) hooks_.notify_song(*decoded);
      return answer(ok());
    }
    if (command == "sleep_timer_state") {
      const json* state = param(args, "state", command, error);
      if (!state) return answer(rejected(error));
      std::string why;
      const auto decoded = decode_sleep_timer_state(*state, why);
      if (!decoded) return answer(rejected(argument_error("state", command, why)));
      if (hooks_.sleep_timer) hooks_.sleep_timer(*decoded);
      return answer(ok());
    }
    if (command == "alarm_state") {
      const json* state = param(args, "state", command, error);
      if (!state) return answer(rejected(error));
      std::string why;
      const auto decoded = decode_alarm_state(*state, why);
      if (!decoded) return answer(rejected(argument_error("state", command, why)));
      if (hooks_.alarm) hooks_.alarm(*decoded);
      return answer(ok());
    }
    if (command == "open_main_window") {
      log_line("[tray] open window");
      if (hooks_.open_main_window) hooks_.open_main_window();
      return answer(ok());
    }
    answer(rejected("command " + command + " not found"));
  } catch (const std::exception& ex) {
    answer(rejected(ex.what()));
  } catch (...) {
    answer(rejected("command " + command + " failed"));
  }
}

}  // namespace velmoran
