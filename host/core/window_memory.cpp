/*
 * Writes the main window's size and place as JSON, reads them back with range checks, and fits
 * them to the monitors present. The size is required while the position is optional, so a record
 * without a usable position still restores the size. The limits applied in parsing also keep the
 * sums in the placement code small.
 */
#include "window_memory.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velmoran {
namespace {

constexpr int kLargest = 1 << 15;  // no screen is wider; larger figures are a broken file

bool sane_size(int v) { return v > 0 && v <= kLargest; }
// Offsets may be negative, as a monitor can lie to the left of or above the origin.
bool sane_offset(int v) { return v >= -kLargest && v <= kLargest; }

long long overlap(const WindowRect& a, const WindowRect& b) {
  const long long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const long long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Both spans are tested because two negative ones would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::string kept_window_json(const KeptWindow& kept) {
  nlohmann::json j = {{"width", kept.width}, {"height", kept.height}, {"maximized", kept.maximized}};
  if (kept.x && kept.y) {
    j["x"] = *kept.x;
    j["y"] = *kept.y;
  }
  return j.dump();
}

std::optional<KeptWindow> parse_kept_window(std::string_view json) {
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  // Covers broken text too, as a discarded value is not an object.
  if (!j.is_object()) return std::nullopt;
  const auto integer = [&](const char* key) -> std::optional<int> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    // Read wide and checked before narrowing, so that 4294967297 is refused instead of turning
    // into 1.
    const auto v = it->get<long long>();
    if (v < -kLargest || v > kLargest) return std::nullopt;
    return static_cast<int>(v);
  };
  KeptWindow kept;
  const auto width = integer("width"), height = integer("height");
  if (!width || !height || !sane_size(*width) || !sane_size(*height)) return std::nullopt;
  kept.width = *width;
  kept.height = *height;
  const auto x = integer("x"), y = integer("y");
  if (x && y && sane_offset(*x) && sane_offset(*y)) {
    kept.x = x;
    kept.y = y;
  }
  if (auto it = j.find("maximized"); it != j.end() && it->is_boolean()) kept.maximized = it->get<bool>();
  return kept;
}

WindowPlace restore_window_place(const KeptWindow& kept, const std::vector<WindowRect>& monitors, int min_width,
                                 int min_height) {
  WindowPlace place{std::nullopt, std::nullopt, std::max(kept.width, min_width), std::max(kept.height, min_height)};
  if (!kept.x || !kept.y) return place;
  const WindowRect was{*kept.x, *kept.y, place.width, place.height};
  const WindowRect* home = nullptr;
  long long best = 0;
  for (const auto& m : monitors) {
    if (m.width <= 0 || m.height <= 0) continue;
    const long long shared = overlap(was, m);
    // Being strictly greater, this never picks a monitor without overlap, and the first one listed
    // wins a tie.
    if (shared > best) {
      best = shared;
      home = &m;
    }
  }
  if (!home) return place;
  // The outer max lets the minimum win: a minimum of 900 on a monitor 800 wide gives 900.
  place.width = std::max(std::min(place.width, home->width), min_width);
  place.height = std::max(std::min(place.height, home->height), min_height);
  // Onto the monitor; where the window is larger than it (the minimum size wins), its top-left
  // corner stays on the monitor, so that the title bar can be reached.
  place.x = std::max(std::min(was.x, home->x + home->width - place.width), home->x);
  // On a monitor at 0 with height 1080, a window 600 high kept at 700 moves up to 480.
  place.y = std::max(std::min(was.y, home->y + home->height - place.height), home->y);
  return place;
}

}  // namespace velmoran
