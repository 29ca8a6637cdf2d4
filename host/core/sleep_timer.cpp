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
  return std::string(choice) + " Minuten";
}

std::optional<SleepTimerState> decode_sleep_timer_state(const nlohmann::json& state, std::string& why) {
  if (!state.is_object()) {
    why = "expected a record, got " + json_type_word(state);
    return std::nullopt;
  }
  SleepTimerState out;
  const auto choice = state.find("choice");
  if (choice == state.end() || !choice->is_string()) {
    why = "field `choice`: expected a string";
    return std::nullopt;
  }
  out.choice = choice->get<std::string>();
  if (!is_sleep_choice(out.choice)) {
    why = "field `choice`: unknown choice " + out.choice;
    return std::nullopt;
  }
  if (const auto ends = state.find("ends_at"); ends != state.end() && !ends->is_null()) {
    if (!ends->is_number() || !std::isfinite(ends->get<double>())) {
      why = "field `ends_at`: expected a number, got " + json_type_word(*ends);
      return std::nullopt;
    }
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
  return line.empty() ? tooltip : tooltip + "\n" + line;
}

}  // namespace velmoran
