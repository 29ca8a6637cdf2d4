#pragma once
// The radio alarm as the page reports it (command alarm_state), and how the tray shows it. The
// alarm itself runs in the page; the host mirrors its next time and keeps the machine from idle
// suspend while the page asks it to (from a minute before the alarm until it is heard).
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

namespace velmoran {

struct AlarmState {
  std::optional<std::int64_t> next_at_ms;  // when the alarm next goes off (ms since 1970), none when off
  bool wake = false;                       // keep the machine from idle suspend now
  bool ringing = false;                    // going off now
};

// Decodes the record { next_at, wake, ringing } (next_at a number or null, the others truth
// values, absent counts as false); fails with the reason when it is not one.
Result<AlarmState> decode_alarm_state(const nlohmann::json& state);

// The tray tooltip's line for the alarm: "" when off, "Wecker klingelt" while it goes off, else
// "Wecker: heute 07:00", "Wecker: morgen 07:00" or "Wecker: Mo 07:00". `days_ahead`: days from
// today to the alarm's day; `weekday`: 1 Monday .. 7 Sunday; `clock`: the time as the desktop
// shows times.
std::string alarm_line(const AlarmState& state, int days_ahead, int weekday, const std::string& clock);

}  // namespace velmoran
