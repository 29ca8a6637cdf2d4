#include "desktop_proxy.h"

#include <gio/gio.h>

#include <string_view>

#include "log.h"

namespace velmoran::shell {

std::string desktop_proxy_for(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not owned
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (!proxies) {
    log_line(std::string("[http] proxy lookup failed: ") + (error ? error->message : "?"));
    return "";
  }
  // The first usable entry, in the resolver's order of preference.
  for (char** p = proxies; *p; ++p) {
    const std::string_view proxy = *p;
    if (proxy.starts_with("direct://")) return "";
    for (std::string_view kind : {"http://", "https://", "socks4://", "socks4a://", "socks5://"}) {
      if (proxy.starts_with(kind)) return std::string(proxy);
    }
    // GIO's "socks://" means SOCKS version 5.
    if (proxy.starts_with("socks://")) return "socks5://" + std::string(proxy.substr(8));
  }
  return "";
}

}  // namespace velmoran::shell
