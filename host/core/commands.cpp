/*
 * Turns a command name and a JSON record from the page into one call of a typed hook and one
 * reply. invoke() finds the name in kTable; the row's function decodes the record through Args and
 * passes the typed value to the hook, together with the Parts shared by all commands. A decoder
 * that fails ends the call with an argument error before the hook has any effect. Most hooks reply
 * before they return, while send_request and set_pref pass a copy of the reply on to be called
 * later. invoke() guards that reply, so a second answer is dropped.
 */
#include "commands.h"

#include <array>
#include <optional>

#include "http_request.h"
#include "log.h"
#include "page_messages.h"

namespace velmoran {
namespace {

using json = nlohmann::json;
using Parts = CommandHost::Parts;

// The second member stays empty here; send_request uses it for an answer already written out as
// page text.
Reply ok(json value = nullptr) { return Answer{std::move(value), {}}; }

// The argument record of one command. Every failure it gives is an argument error of that command.
class Args {
 public:
  // Holds a reference and a view, not copies: an Args is valid only during the invoke() call that
  // made it, so nothing that replies later may keep one.
  Args(const json& record, std::string_view command) : record_(record), command_(command) {}

  Failure bad(std::string_view param, std::string_view why) const { return fail(argument_error(param, command_, why)); }

  // The required parameter `name`.
  Result<const json*> field(const char* name) const {
    // A record that is not an object, such as null or an array, is reported as a missing field. A
    // field that is present but null passes here and is left for the decoder to judge. The pointer
    // returned leads into the caller's record.
    if (record_.is_object()) {
      if (const auto it = record_.find(name); it != record_.end()) return &*it;
    }
    return bad(name, "missing field");
  }

  Result<std::string> text(const char* name) const {
    Result<const json*> v = field(name);
    if (!v) return v.failure();
    if (!v.value()->is_string()) return bad(name, "expected a string, got " + json_type_word(*v.value()));
    return v.value()->get<std::string>();
  }

  // The required parameter `name`, read by `decode` (which fails with the reason alone).
  template <typename T>
  Result<T> decoded(const char* name, Result<T> (*decode)(const json&)) const {
    Result<const json*> v = field(name);
    if (!v) return v.failure();
    Result<T> out = decode(*v.value());
    // The decoder knows only the reason; the parameter and command names are added here, so a bad
    // title in media_set_metadata reads "invalid args `meta` for command `media_set_metadata`:
    // field `title`: expected a string, got ...".
    if (!out) return bad(name, out.error());
    return out;
  }

 private:
  const json& record_;
  std::string_view command_;
};

// An absent or null field leaves its optional empty, while an empty string counts as a value.
// Unknown fields are ignored. The first field of a wrong type rejects the whole record, so no
// partly filled result gets out.
Result<MediaMeta> decode_meta(const json& meta) {
  if (!meta.is_object()) return fail("expected a record, got " + json_type_word(meta));
  MediaMeta m;
  const std::pair<const char*, std::optional<std::string>*> fields[] = {
      {"title", &m.title}, {"artist", &m.artist}, {"album", &m.album}, {"cover", &m.cover}};
  for (const auto& [name, slot] : fields) {
    const auto it = meta.find(name);
    if (it == meta.end() || it->is_null()) continue;
    if (!it->is_string())
      return fail(std::string("field `") + name + "`: expected a string, got " + json_type_word(*it));
    *slot = it->get<std::string>();
  }
  return m;
}

// ---- argument decoders -------------------------------------------------------------------------

struct NoArgs {};
struct KeyValue {
  std::string key, value;
};

Result<NoArgs> no_args(const Args&) { return NoArgs{}; }
Result<HttpRequestOptions> request_arg(const Args& a) { return a.decoded("req", decode_request_options); }
Result<std::string> key_arg(const Args& a) { return a.text("key"); }
// The key is checked first, so when both are missing the error names `key`.
Result<KeyValue> key_value_args(const Args& a) {
  Result<std::string> key = a.text("key");
  if (!key) return key.failure();
  Result<std::string> value = a.text("value");
  if (!value) return value.failure();
  return KeyValue{std::move(key).value(), std::move(value).value()};
}
Result<MediaMeta> meta_arg(const Args& a) { return a.decoded("meta", decode_meta); }
Result<std::string> state_arg(const Args& a) { return a.text("state"); }
Result<MediaMeta> song_arg(const Args& a) { return a.decoded("song", decode_meta); }
Result<SleepTimerState> sleep_timer_arg(const Args& a) { return a.decoded("state", decode_sleep_timer_state); }
Result<AlarmState> alarm_arg(const Args& a) { return a.decoded("state", decode_alarm_state); }

// ---- hooks: each answers exactly once, at once or later from another thread ---------------------

void send_request(Parts& p, const HttpRequestOptions& options, const ReplyFn& reply) {
  // A host may be built without a client; the command is then rejected rather than left without an
  // answer.
  if (!p.http) return reply(fail("http client unavailable"));
  run_http_request(*p.http, options, [reply](HttpOutcome outcome) {
    if (!outcome.ok()) return reply(fail(outcome.error()));
    // Written here, on the client's thread: a picture's answer is megabytes of text, and the
    // main thread then only hands it to the page.
    reply(Answer{nullptr, page_json(outcome.value())});
  });
}

// A missing store and an unknown key both answer null, so the page cannot tell them apart;
// set_pref, in contrast, rejects when there is no store.
void get_pref(Parts& p, const std::string& key, const ReplyFn& reply) {
  if (!p.prefs) return reply(ok());
  const auto value = p.prefs->get(key);
  reply(value ? ok(*value) : ok());
}

void set_pref(Parts& p, const KeyValue& kv, const ReplyFn& reply) {
  if (!p.prefs) return reply(fail("preferences unavailable"));
  // The value is answered from memory at once; the reply waits for the file on the store's writer.
  p.prefs->set_async(kv.key, kv.value,
                     [reply](const Result<void>& written) { reply(written ? ok() : Reply(written.failure())); });
}

// The shell hook is optional here and in the hooks below: with none set, the command still
// succeeds with null.
void set_metadata(Parts& p, const MediaMeta& meta, const ReplyFn& reply) {
  if (p.hooks.set_metadata) p.hooks.set_metadata(meta);
  reply(ok());
}

void set_state(Parts& p, const std::string& state, const ReplyFn& reply) {
  // Stored before the hook runs, so a hook that reads playing() sees the new state. Any other
  // text, "paused" or an unknown word, clears the flag.
  p.playing.store(state == "playing" || state == "buffering");
  if (p.hooks.set_state) p.hooks.set_state(state);
  reply(ok());
}

void notify_song(Parts& p, const MediaMeta& song, const ReplyFn& reply) {
  if (p.hooks.notify_song) p.hooks.notify_song(song);
  reply(ok());
}

void sleep_timer(Parts& p, const SleepTimerState& state, const ReplyFn& reply) {
  if (p.hooks.sleep_timer) p.hooks.sleep_timer(state);
  reply(ok());
}

void alarm(Parts& p, const AlarmState& state, const ReplyFn& reply) {
  if (p.hooks.alarm) p.hooks.alarm(state);
  reply(ok());
}

void open_main_window(Parts& p, const NoArgs& /*none*/, const ReplyFn& reply) {
  log_line("[tray] open window");
  if (p.hooks.open_main_window) p.hooks.open_main_window();
  reply(ok());
}

// ---- the table ---------------------------------------------------------------------------------

// Decodes the arguments; a rejection answers with the decoder's argument error, else the hook runs.
template <auto Decode, auto Hook>
void run(Parts& parts, const Args& args, const ReplyFn& reply) {
  // `decoded` lives until the hook returns. A hook that answers later must have handed on its own
  // copy of what it still needs by then.
  auto decoded = Decode(args);
  if (!decoded) return reply(decoded.failure());
  Hook(parts, decoded.value(), reply);
}

struct Command {
  std::string_view name;
  // Each row instantiates run<> with its own decoder and hook, so a decoder whose type does not
  // fit its hook fails to compile, and the differing argument types still share this one plain
  // signature.
  void (*run)(Parts&, const Args&, const ReplyFn&);
};

// A new command needs just a row here: the lookup in invoke() and the list from command_names()
// both follow this table.
constexpr Command kTable[] = {
    // name                argument decoder  hook
    {"http_request", run<request_arg, send_request>},
    {"prefs_get", run<key_arg, get_pref>},
    {"prefs_set", run<key_value_args, set_pref>},
    {"media_set_metadata", run<meta_arg, set_metadata>},
    {"media_set_state", run<state_arg, set_state>},
    {"notify_song", run<song_arg, notify_song>},
    {"sleep_timer_state", run<sleep_timer_arg, sleep_timer>},
    {"alarm_state", run<alarm_arg, alarm>},
    {"open_main_window", run<no_args, open_main_window>},
};

// Built from kTable at compile time, so the names cannot drift from the rows. Its static storage
// keeps the span from command_names() valid for the whole run.
constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kTable)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kTable[i].name;
  return names;
}();

}  // namespace

std::string argument_error(std::string_view param, std::string_view command, std::string_view why) {
  std::string out = "invalid args `";
  out.append(param).append("` for command `").append(command).append("`: ").append(why);
  return out;
}

std::span<const std::string_view> command_names() { return kNames; }

// `playing` is not listed and so starts as false. Null http or prefs pointers are accepted; the
// commands that need them check on each call.
CommandHost::CommandHost(std::shared_ptr<HttpClient> http, std::shared_ptr<PrefsStore> prefs, ShellHooks hooks)
    : parts_{std::move(http), std::move(prefs), std::move(hooks)} {}

void CommandHost::invoke(const std::string& command, const nlohmann::json& args, ReplyFn reply) {
  // `reply` runs exactly once, also when something below throws.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // ReplyFn is copied into callbacks, so the flag sits behind a shared_ptr and all copies see the
  // same one. exchange() lets just the first caller through, even when two threads answer
  // together: if a hook hands its reply on and then throws, the catch below and the late callback
  // compete, and one of them is dropped.
  const ReplyFn answer = [reply = std::move(reply), answered](Reply r) {
    if (!answered->exchange(true) && reply) reply(std::move(r));
  };
  try {
    for (const Command& c : kTable) {
      // Names must match exactly, case included. The arguments are decoded only after a match, so
      // an unknown name is reported as such whatever its record holds.
      if (c.name == command) return c.run(parts_, Args(args, command), answer);
    }
    answer(fail("command " + command + " not found"));
  } catch (const std::exception& ex) {
    // Catches what a decoder, a hook or the reply itself throws on this thread. If the reply
    // threw, the flag is already set and this answer does nothing.
    answer(fail(ex.what()));
  } catch (...) {
    answer(fail("command " + command + " failed"));
  }
}

}  // namespace velmoran
