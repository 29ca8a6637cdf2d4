#pragma once
// The page command layer: decodes the argument record of each host command, runs it and answers
// with one JSON value or a rejection text. The commands are one table of {name, argument decoder,
// hook} in commands.cpp; the dispatcher, the tests and the fuzz target all read it.

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "media_meta.h"
#include "prefs.h"
#include "radio_alarm.h"
#include "reply.h"
#include "sleep_timer.h"

namespace velmoran {

struct ShellHooks {                                         // all called on the thread that called invoke()
  std::function<void(const MediaMeta&)> set_metadata;       // media_set_metadata, after decoding
  std::function<void(const std::string& state)> set_state;  // media_set_state, after decoding
  std::function<void()> open_main_window;                   // open_main_window
  std::function<void(const MediaMeta&)> notify_song;        // notify_song: a new song is heard
  std::function<void(const SleepTimerState&)> sleep_timer;  // sleep_timer_state, after decoding
  std::function<void(const AlarmState&)> alarm;             // alarm_state, after decoding
};

// The argument error of every command: "invalid args `key` for command `prefs_get`: missing field".
std::string argument_error(std::string_view param, std::string_view command, std::string_view why);

// The names of the host's commands, in the order of their table.
std::span<const std::string_view> command_names();

class CommandHost {
 public:
  CommandHost(std::shared_ptr<HttpClient> http, std::shared_ptr<PrefsStore> prefs, ShellHooks hooks);

  // Runs one page command. `args` is the argument record the page passed. Ordinary commands reply
  // before invoke() returns. http_request and prefs_set reply before invoke() returns when their
  // arguments are rejected, otherwise later from the HTTP client's thread or the preferences writer
  // (the shell moves that reply to the main thread); a prefs_set value is readable at once.
  // Unknown command names reply with an error, never throw. `reply` runs exactly once.
  void invoke(const std::string& command, const nlohmann::json& args, ReplyFn reply);

  // The `Playing` flag: true when media_set_state last got "playing", or "buffering" (the
  // listener's radio is on and waits for its sound: no update may cut it off).
  std::atomic<bool>& playing() { return parts_.playing; }

  // What the commands of the table work with.
  struct Parts {
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<PrefsStore> prefs;
    ShellHooks hooks;
    std::atomic<bool> playing{false};
  };

 private:
  Parts parts_;
};

}  // namespace velmoran
