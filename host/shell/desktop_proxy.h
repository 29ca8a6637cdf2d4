#pragma once
// The proxy the desktop's settings name for an address, the way GIO finds it (GProxyResolver:
// the GNOME settings under GNOME, libproxy elsewhere), for the HTTP client's `proxy_for`.

#include <string>

namespace velmoran::shell {

// "" for a direct connection or a proxy kind libcurl does not speak; safe on any thread.
std::string desktop_proxy_for(const std::string& url);

}  // namespace velmoran::shell
