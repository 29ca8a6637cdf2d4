#include "stderr_filter.h"

#include <array>
#include <utility>

namespace velmoran {
namespace {

struct NoiseRule {
  std::string_view prefix;    // the line starts with it (after GLib's "** " and "(process:pid): ")
  std::string_view contains;  // or has it anywhere
  std::string_view once;      // said the first time; "" when the program says it already
};

// Each web process warns once per media load that it has no session bus: the program starts them
// without one, so that WebKit publishes no media player of its own beside the program's.
// ALSA and OpenAL print a dozen lines each on a machine with no sound server and no sound card.
// GTK warns when the desktop portal has no idle inhibitor; the program's "[power]" line says so.
constexpr std::array kRules{
    NoiseRule{{},
              "Unable to connect to D-Bus session bus: Unknown or unsupported transport",
              "[shell] WebKit's own media player stays off the session bus (the program's media controls are there)"},
    NoiseRule{"ALSA lib ", {}, "[audio] no sound server and no sound card answered: the radio plays without sound"},
    NoiseRule{"AL lib: ", {}, "[audio] no sound server and no sound card answered: the radio plays without sound"},
    NoiseRule{{}, "Calling org.freedesktop.portal.Inhibit.Inhibit failed", {}},
};

}  // namespace

std::vector<std::string> StderrFilter::take(std::string_view line) {
  std::vector<std::string> out;
  if (line.empty()) {
    if (blank_held_) out.emplace_back();
    blank_held_ = true;
    return out;
  }
  const bool blank_before = std::exchange(blank_held_, false);
  for (size_t i = 0; i < kRules.size(); ++i) {
    const NoiseRule& rule = kRules[i];
    const bool hit = (!rule.prefix.empty() && line.starts_with(rule.prefix)) ||
                     (!rule.contains.empty() && line.find(rule.contains) != std::string_view::npos);
    if (!hit) continue;
    // Rules that say the same line count as one.
    bool said = false;
    for (size_t j : said_) said = said || kRules[j].once == rule.once;
    said_.insert(i);
    if (!said && !rule.once.empty()) out.emplace_back(rule.once);
    return out;
  }
  if (blank_before) out.emplace_back();
  out.emplace_back(line);
  return out;
}

std::vector<std::string> StderrFilter::finish() {
  std::vector<std::string> out;
  if (std::exchange(blank_held_, false)) out.emplace_back();
  return out;
}

}  // namespace velmoran
