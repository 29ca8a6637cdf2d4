/*
 * Checks the page's report of the sleep timer and words it for the menu and the tooltip. Decoding
 * refuses a choice that is not in page::kSleepChoices, so the text functions can take whatever is
 * neither "off" nor "song" as a number of minutes. The caller formats the end time and passes it
 * in as clock.
 */
#include "sleep_timer.h"

#include <algorithm>
#include <cmath>

#include "http_request.h"
#include "page_facts.h"

namespace velmoran {

bool is_sleep_choice(std::string_view choice) {
  return std::find(std::begin(page::kSleepChoices), std::end(page::kSleepChoices), choice) !=
         std::end(page::kSleepChoices);
}

std::string sleep_choice_label(std::string_view choice) {
  if (choice == "off") return "Aus";
  if (choice == "song") return "Nach diesem Song";
  // The choice is not checked here: "30" becomes "30 Minuten", and so would any other text.
  return std::string(choice) + " Minuten";
}

Result<SleepTimerState> decode_sleep_timer_state(const nlohmann::json& state) {
  if (!state.is_object()) return fail("expected a record, got " + json_type_word(state));
  SleepTimerState out;
  const auto choice = state.find("choice");
  if (choice == state.end() || !choice->is_string()) return fail("field `choice`: expected a string");
  out.choice = choice->get<std::string>();
  if (!is_sleep_choice(out.choice)) return fail("field `choice`: unknown choice " + out.choice);
  // Unlike choice, the end may be absent or null; ends_at_ms then stays unset and sleep_timer_line
  // says only that the timer is on.
  if (const auto ends = state.find("ends_at"); ends != state.end() && !ends->is_null()) {
    if (!ends->is_number() || !std::isfinite(ends->get<double>()))
      return fail("field `ends_at`: expected a number, got " + json_type_word(*ends));
    out.ends_at_ms = static_cast<std::int64_t>(std::llround(ends->get<double>()));
  }
  return out;
}

std::string sleep_timer_line(const SleepTimerState& state, const std::string& clock) {
  if (state.choice == "off") return {};
  if (state.choice == "song") return "Schlaf-Timer: stoppt nach diesem Song";
  if (!state.ends_at_ms || clock.empty()) return "Schlaf-Timer: an";
  return "Schlaf-Timer: stoppt um " + clock;
}

std::string with_sleep_timer_line(const std::string& tooltip, const std::string& line) {
  // Without a timer line the tooltip stays as it is, with no trailing newline.
  return line.empty() ? tooltip : tooltip + "\n" + line;
}

}  // namespace velmoran
