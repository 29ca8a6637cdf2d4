#pragma once
// The inside of WebHost (web.h), for its own files only. One concern a file:
//   web_context.cpp     the web context: website data, memory, the certificate trusted per host
//   web_scheme.cpp      the private "app" scheme and what it serves
//   web_views.cpp       the two views, the web process they share, the mini page's late load
//   web_navigation.cpp  what a page may load; links that leave it open in the browser
//   web_automation.cpp  WebDriver sessions, when the environment allows them
//   web_messages.cpp    commands from pages, events to them, the scripts every page gets
//   web_recovery.cpp    a web process that ended or stopped answering: the page again, or the
//                       crash page
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crash_loop.h"
#include "gobject_ptr.h"
#include "web.h"

namespace velmoran::shell {

namespace web {
inline constexpr const char* kScheme = "app";
inline constexpr const char* kHost = "localhost";

// Our own pages: app://localhost/<anything>.
bool is_own_uri(const char* uri);
// app://localhost/<path>
std::string own_uri(std::string_view path);
// The page of a window: index.html or mini.html.
std::string page_uri(WindowId id);
const char* window_name(WindowId id);
}  // namespace web

struct ViewSlot {
  WindowId id = WindowId::Main;
  WebKitUserContentManager* content = nullptr;  // the view's own
  WebKitWebView* view = nullptr;                // owned by its window
  std::string token;                            // what its page interface signs messages with
  CrashLoop crashes{};
  bool recovering = false;  // loading its page again after its web process ended
  bool loaded = false;      // its page was asked for
  SourceId hang_due;        // while its web process does not answer: when it is ended
  // The host's handlers on the view and its content manager: the view lives on in its window.
  std::vector<SignalConnection> handlers;
};

struct WebHost::Impl {
  PageDeployment deployment;
  CommandHandler on_command;
  GObjectPtr<WebKitWebContext> context;  // the views hold it too
  SignalConnection automation_started;
  bool automation = false;
  std::deque<ViewSlot> views;     // a deque: adding a view moves none of the others
  std::function<bool()> playing;  // whether the radio plays, as the page last reported
  std::function<void(bool)> main_page_lost;
  bool resume_playback = false;  // the main page's next load starts the stored station again
  bool reloaded = false;         // the main page was loaded again after its web process ended
  // When the host last ended a web process that did not answer: the views it served learn of it
  // as a process ended by the program, and come back as after a crash.
  std::chrono::steady_clock::time_point hung_process_ended{};
  SourceId mini_due;                                                // the mini page's load at the latest
  std::shared_ptr<Impl*> self_ref = std::make_shared<Impl*>(this);  // for answers that may come after it

  // web_context.cpp
  void make_context();

  // web_scheme.cpp
  void register_scheme();
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer);

  // web_automation.cpp
  void allow_automation_if_asked();
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  // web_views.cpp
  ViewSlot* slot_for(WindowId id);
  void load(ViewSlot& slot);
  void load_mini();
  void load_mini_later(ViewSlot& mini);

  // web_navigation.cpp
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  void open_link(WebKitWebView* view, const char* uri);

  // web_messages.cpp
  const ViewSlot* slot_of(WebKitUserContentManager* manager) const;
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void emit(const std::string& event, const nlohmann::json& payload);
  void install_scripts(WebKitUserContentManager* ucm, WindowId id, const std::string& token) const;

  // web_recovery.cpp
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer self);
  void watch_answers(ViewSlot& slot, bool responsive);
  void recover(ViewSlot& slot, WebKitWebProcessTerminationReason reason);
};

}  // namespace velmoran::shell
