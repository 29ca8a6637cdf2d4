/*
 * Talks to sway over its IPC socket, to read the focused output's geometry and to move this
 * process's floating window. Both entry points go through sway_request(), which opens a connection
 * per request, sends one message and waits for one reply on the calling thread. A failed query
 * comes back as null or discarded JSON; type checks in the callers turn that into nullopt or
 * false.
 */
#include "mini_window_sway.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace velmoran::shell {

namespace {

// A stream socket may deliver fewer bytes than asked for, hence the loop. End of stream (0) and an
// error or timeout (negative) both fail; a size of 0, an empty body, succeeds without reading.
bool read_exactly(GSocket* socket, char* out, gsize size) {
  while (size > 0) {
    const gssize n = g_socket_receive(socket, out, size, nullptr, nullptr);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<gsize>(n);
  }
  return true;
}

// One request over $SWAYSOCK; the reply's JSON, or null without sway or on any failure.
nlohmann::json sway_request(std::uint32_t type, const std::string& payload) {
  const char* path = g_getenv("SWAYSOCK");
  if (!path || !*path) return nullptr;
  g_autoptr(GSocket) socket =
      g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
  if (!socket) return nullptr;
  // One second for each wait on the socket, not for the whole exchange; without it a sway that
  // does not answer would block the caller for good.
  g_socket_set_timeout(socket, 1);
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(path);
  if (!g_socket_connect(socket, address, nullptr, nullptr)) return nullptr;
  constexpr char kMagic[] = "i3-ipc";
  // Leaves off the terminating zero: 6 bytes of magic, then payload length and type as 32-bit
  // words in host byte order, make 14 bytes before the payload.
  constexpr gsize kMagicSize = sizeof kMagic - 1;
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
  std::string message(kMagic, kMagicSize);
  message.append(reinterpret_cast<const char*>(header), sizeof header);
  message += payload;
  for (gsize sent = 0; sent < message.size();) {
    const gssize n = g_socket_send(socket, message.data() + sent, message.size() - sent, nullptr, nullptr);
    if (n <= 0) return nullptr;
    sent += static_cast<gsize>(n);
  }
  char reply_header[kMagicSize + sizeof header];
  if (!read_exactly(socket, reply_header, sizeof reply_header)) return nullptr;
  if (std::string_view(reply_header, kMagicSize) != kMagic) return nullptr;
  std::uint32_t size = 0;
  // Copied because the length sits at offset 6, which is not aligned for a 32-bit read.
  std::memcpy(&size, reply_header + kMagicSize, sizeof size);
  // Bounds the allocation below, whose size comes from the reply: over 16 MiB counts as a failure.
  if (size > (16u << 20)) return nullptr;
  std::string body(size, '\0');
  if (!read_exactly(socket, body.data(), size)) return nullptr;
  // With exceptions off, malformed text gives a discarded value, which is neither array nor object
  // and so fails the callers' checks.
  return nlohmann::json::parse(body, nullptr, false);
}

constexpr std::uint32_t kSwayRunCommand = 0, kSwayGetWorkspaces = 1, kSwayGetOutputs = 3, kSwayGetTree = 4;

std::optional<PixelRect> sway_rect(const nlohmann::json& node) {
  const auto rect = node.find("rect");
  if (rect == node.end() || !rect->is_object()) return std::nullopt;
  const auto num = [&](const char* key) { return rect->value(key, 0.0); };
  return PixelRect{num("x"), num("y"), num("width"), num("height")};
}

// The focused output, and what its bars leave of it (the focused workspace's area).
}  // namespace

std::optional<SwayOutput> sway_focused_output() {
  const nlohmann::json workspaces = sway_request(kSwayGetWorkspaces, "");
  if (!workspaces.is_array()) return std::nullopt;
  for (const auto& ws : workspaces) {
    if (!ws.is_object() || !ws.value("focused", false)) continue;
    // The name joins the two replies. With a 30-pixel bar on top of a 1920 by 1080 output and no
    // gaps, the workspace gives 1920 by 1050 at y 30, the output its whole area.
    const std::string output = ws.value("output", "");
    const auto usable = sway_rect(ws);
    const nlohmann::json outputs = sway_request(kSwayGetOutputs, "");
    if (!usable || !outputs.is_array()) return std::nullopt;
    for (const auto& out : outputs) {
      if (out.is_object() && out.value("name", "") == output) {
        if (auto full = sway_rect(out)) return SwayOutput{*full, *usable};
      }
    }
  }
  return std::nullopt;
}

namespace {

// The floating container of ours with the given size: the mini window once sway has mapped it.
std::optional<std::int64_t> sway_mini_container(const nlohmann::json& node, int width, int height) {
  if (!node.is_object()) return std::nullopt;
  if (node.value("type", "") == "floating_con" && node.value("pid", -1) == getpid()) {
    // window_rect leaves out sway's borders, so it can equal the size GTK reported for the window.
    const nlohmann::json inner = node.value("window_rect", nlohmann::json::object());
    if (inner.value("width", 0) == width && inner.value("height", 0) == height)
      return node.value("id", std::int64_t{-1});
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    const auto children = node.find(key);
    if (children == node.end() || !children->is_array()) continue;
    for (const auto& child : *children) {
      if (auto found = sway_mini_container(child, width, height)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

bool sway_move_window(const PixelRect& target) {
  const nlohmann::json tree = sway_request(kSwayGetTree, "");
  const auto id = sway_mini_container(tree, int(target.width), int(target.height));
  // Not mapped yet, or no tree received: false lets the caller try again later.
  if (!id) return false;
  const std::string command = "[con_id=" + std::to_string(*id) + "] move absolute position " +
                              std::to_string(int(target.x)) + " " + std::to_string(int(target.y));
  // The reply is not looked at: true means the container was found and the command attempted.
  sway_request(kSwayRunCommand, command);
  return true;
}

}  // namespace velmoran::shell
