#pragma once
// The web side of the shell: one web context with persistent website data, the private "app"
// scheme serving the built-in content, the two web views, and the page interface (commands from
// pages, events to and between pages). Its parts, one concern a file, are listed in web_host.h.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "reply.h"
#include "result.h"

namespace velmoran::shell {

enum class WindowId { Main, Mini };

// Where the pages' outside services live (chosen by the settings of host/core/settings.h).
struct PageDeployment {
  std::string radio_api_base;
  std::string music_api_base;
  std::string site_url;
};

class WebHost {
 public:
  // Called on the main thread for every authenticated command; `reply` must be called exactly
  // once, on the main thread, now or later.
  using CommandHandler =
      std::function<void(WindowId from, const std::string& command, const nlohmann::json& args, ReplyFn reply)>;

  WebHost(PageDeployment deployment, CommandHandler on_command);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Makes the view of a window and starts loading its page. The main view gets the bridge script
  // and keeps full-rate timers while hidden. The mini view, made after the main view, loads its
  // page once the main page first tells it something, when it is shown, or a few seconds later.
  WebKitWebView* create_view(WindowId id);

  // Delivers an event to the listeners of every window (main thread only).
  void emit(const std::string& event, const nlohmann::json& payload);

  // Tells whether the radio plays (the `Playing` flag); read when the main page's web process
  // ends, so that the page loaded again plays on.
  void set_playing_probe(std::function<bool()> playing);

  // Called when the main page's web process ended and nothing plays until the page is back:
  // `reloading` when the page is loading again, false when the reload button is shown instead.
  void set_main_page_lost_handler(std::function<void(bool reloading)> lost);

  // Automation (WebDriver) is allowed only when VELMORAN_AUTOMATION=1 is in the environment.
  bool automation_enabled() const;

  // Accepts the server certificate in the PEM file `cert_file` on https connections to `host`
  // alone, whoever signed it (the loopback test and demo servers).
  Result<void> trust_certificate_for_host(const std::string& cert_file, const std::string& host);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmoran::shell
