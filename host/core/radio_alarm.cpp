/*
 * Turns the page's alarm record into an AlarmState, and that state into one German line for the
 * tray. Decoding stops at the first field of a wrong type, so a caller gets a whole state or a
 * reason, while absent and null fields keep their defaults. The day and the clock text come from
 * the caller; next_at_ms only decides whether there is a line.
 */
#include "radio_alarm.h"

#include <array>
#include <cmath>

#include "http_request.h"

namespace velmoran {

Result<AlarmState> decode_alarm_state(const nlohmann::json& state) {
  if (!state.is_object()) return fail("expected a record, got " + json_type_word(state));
  AlarmState out;
  if (const auto next = state.find("next_at"); next != state.end() && !next->is_null()) {
    if (!next->is_number() || !std::isfinite(next->get<double>())) {
      return fail("field `next_at`: expected a number, got " + json_type_word(*next));
    }
    out.next_at_ms = static_cast<std::int64_t>(std::llround(next->get<double>()));
  }
  const std::pair<const char*, bool*> flags[] = {{"wake", &out.wake}, {"ringing", &out.ringing}};
  for (const auto& [name, slot] : flags) {
    const auto it = state.find(name);
    if (it == state.end() || it->is_null()) continue;
    if (!it->is_boolean())
      return fail(std::string("field `") + name + "`: expected a boolean, got " + json_type_word(*it));
    *slot = it->get<bool>();
  }
  return out;
}

std::string alarm_line(const AlarmState& state, int days_ahead, int weekday, const std::string& clock) {
  if (state.ringing) return "Wecker klingelt";
  if (!state.next_at_ms || clock.empty()) return {};
  static constexpr std::array<const char*, 7> kDays{"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  std::string day;
  if (days_ahead == 0) {
    day = "heute";
  } else if (days_ahead == 1) {
    day = "morgen";
  } else if (weekday >= 1 && weekday <= 7) {
    // Weekday 7 reads kDays[6], "So". A number outside 1..7 leaves day empty, and the line then
    // shows the clock alone.
    day = kDays[weekday - 1];
  }
  return "Wecker: " + (day.empty() ? clock : day + " " + clock);
}

}  // namespace velmoran
