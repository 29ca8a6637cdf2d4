#pragma once
// The sleep timer as the page reports it (command sleep_timer_state), and how the tray shows it.
// The timer itself runs in the page; the host only mirrors its state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace velmoran {

// One of page::kSleepChoices: "off", a number of minutes ("15", "30", ...) or "song" (after the
// song now heard).
bool is_sleep_choice(std::string_view choice);

// The menu's label of a choice: "Aus", "15 Minuten", "Nach diesem Song".
std::string sleep_choice_label(std::string_view choice);

struct SleepTimerState {
  std::string choice = "off";
  std::optional<std::int64_t> ends_at_ms;  // when playback stops (ms since 1970), when known
};

// Decodes the record { choice, ends_at } (ends_at a number or null), or says why it is not one.
Result<SleepTimerState> decode_sleep_timer_state(const nlohmann::json& state);

// The tray tooltip's line for the timer: "" when off, "Schlaf-Timer: stoppt nach diesem Song", or
// "Schlaf-Timer: stoppt um <clock>" with `clock` the end as the desktop shows times ("23:45").
std::string sleep_timer_line(const SleepTimerState& state, const std::string& clock);

// The tooltip with the timer's line under it (the line only when there is one).
std::string with_sleep_timer_line(const std::string& tooltip, const std::string& line);

}  // namespace velmoran
