#pragma once
// sway ignores where a client asks to be put (it centres floating windows, and Wayland clients
// cannot ask at all), and its bars do not show in a GDK work area; its IPC socket ($SWAYSOCK)
// answers both.
#include <optional>

#include "mini_placement.h"

namespace velmoran::shell {

struct SwayOutput {
  PixelRect full, usable;  // sway's layout coordinates (logical)
};

// The focused output, and what its bars leave of it (the focused workspace's area); none without
// sway or on any failure.
std::optional<SwayOutput> sway_focused_output();

// Moves the floating window of this process that has the size of `target` to its place (logical),
// by command; false while sway shows no such window (it has not mapped it yet).
bool sway_move_window(const PixelRect& target);

}  // namespace velmoran::shell
