#include "app.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"
#include "commands.h"
#include "deployment.h"
#include "desktop_proxy.h"
#include "gobject_ptr.h"
#include "http_client.h"
#include "idle_inhibitor.h"
#include "log.h"
#include "main_thread.h"
#include "media_controls.h"
#include "mini_window.h"
#include "mpris.h"
#include "page_facts.h"
#include "prefs.h"
#include "radio_alarm.h"
#include "result.h"
#include "session_bus.h"
#include "settings.h"
#include "single_instance.h"
#include "sleep_timer.h"
#include "song_notification.h"
#include "song_notifier.h"
#include "stderr_pipe.h"
#include "system_events.h"
#include "tray.h"
#include "updater.h"
#include "web.h"
#include "window_keeper.h"

namespace velmoran::shell {
namespace {

constexpr int kMainWidth = 430, kMainHeight = 900, kMainMinWidth = 360, kMainMinHeight = 640;
// How long the tray may be gone (a panel restarting) before a hidden main window comes back.
constexpr guint kTrayGoneGraceMs = 3000;

// A certificate that the loopback test and demo servers present, trusted for one host alone:
// VELMORAN_TRUST_CERT names the PEM file, VELMORAN_TRUST_HOST the host. Both or nothing.
struct HostTrust {
  std::string cert_file, host;
  static HostTrust from_environment() {
    const char* cert = std::getenv("VELMORAN_TRUST_CERT");
    const char* host = std::getenv("VELMORAN_TRUST_HOST");
    if (cert && *cert && host && *host) return {cert, host};
    if ((cert && *cert) || (host && *host)) {
      log_line("[shell] VELMORAN_TRUST_CERT and VELMORAN_TRUST_HOST go together; no certificate trusted");
    }
    return {};
  }
  explicit operator bool() const { return !cert_file.empty(); }
};

// The program's parts, declared in the order they are made: run() makes the first ones, setup()
// the others. The members' destructors take them down in the reverse order, the application last.
// The windows are the application's and stay to the end of the process.
struct App {
  // What the pages last reported, for the tray's tooltip, and how the start went.
  std::string tooltip = deployment::kProductName;  // the song's tooltip, without the sleep timer's line
  std::string sleep_line;                          // the sleep timer's line, "" when it is off
  AlarmState alarm;                                // the radio alarm as the page last reported it
  bool set_up = false;
  int exit_code = 0;

  // Made by run().
  GObjectPtr<GtkApplication> application;
  GtkApplication* gtk() const { return application.get(); }
  std::unique_ptr<LockFileInstance> lock_instance;  // only without a session bus
  HostTrust trust;
  std::shared_ptr<HttpClient> http;
  settings::Addresses addresses;

  // Made by setup().
  std::shared_ptr<PrefsStore> prefs;
  std::unique_ptr<CommandHost> commands;
  std::unique_ptr<WebHost> web;
  GtkWindow* main = nullptr;
  std::unique_ptr<WindowKeeper> main_place;  // where the main window stands, kept
  std::unique_ptr<MiniWindow> mini;
  std::unique_ptr<IdleInhibitor> idle_inhibitor;
  std::unique_ptr<Tray> tray;
  SourceId tray_gone_timer;
  std::unique_ptr<Mpris> mpris;
  std::unique_ptr<SongNotifier> song_notifier;
  std::unique_ptr<SystemEvents> system_events;
  std::unique_ptr<UpdateTask> updates;  // its thread reads the `Playing` flag of the commands
};

App* g_app = nullptr;  // the one application of the process; touched on the main thread only

// ---- the main window's two states -------------------------------------------------------------

void hide_mini_window() {
  if (g_app->mini) g_app->mini->hide();
}

void show_main_window() {
  // Regular mode: back in the taskbar.
  if (g_app->main) {
    gtk_window_set_skip_taskbar_hint(g_app->main, FALSE);
    gtk_window_deiconify(g_app->main);
    if (g_app->main_place) g_app->main_place->put_back();
    gtk_widget_show(GTK_WIDGET(g_app->main));
    gtk_window_present(g_app->main);
    if (g_app->main_place) g_app->main_place->put_back();
  }
  hide_mini_window();
}

void hide_main_window() {
  if (g_app->main) {
    if (g_app->main_place) g_app->main_place->before_hide();
    gtk_widget_hide(GTK_WIDGET(g_app->main));
    // Accessory mode: no taskbar entry while hidden; the tray icon stays.
    gtk_window_set_skip_taskbar_hint(g_app->main, TRUE);
  }
}

// With a tray, the window hides into it and the program plays on. Without one (a desktop with no
// tray host) it behaves as any window: close quits, minimise keeps it in the taskbar, playing.
bool tray_shown() { return g_app->tray && g_app->tray->available(); }

void quit_program() { g_application_quit(G_APPLICATION(g_app->gtk())); }

void close_main_window() {
  if (tray_shown()) {
    hide_main_window();
  } else {
    log_line("[tray] no tray: closing the window quits");
    quit_program();
  }
}

gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer) {
  close_main_window();
  return TRUE;  // never destroyed: the page keeps playing, or the program ends as a whole
}

gboolean on_main_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) &&
      tray_shown()) {
    hide_main_window();
  }
  return FALSE;
}

// The tray went away while the main window was hidden in it: once it has stayed away for a while,
// the window comes back minimised into the taskbar, the only way back left.
void on_tray_availability(bool available) {
  g_app->tray_gone_timer.reset();
  if (available) return;
  g_app->tray_gone_timer.reset(g_timeout_add(
      kTrayGoneGraceMs,
      [](gpointer) -> gboolean {
        g_app->tray_gone_timer.forget();
        if (g_app->main && !tray_shown() && !gtk_widget_get_visible(GTK_WIDGET(g_app->main))) {
          log_line("[tray] tray gone: the window is back in the taskbar");
          gtk_window_set_skip_taskbar_hint(g_app->main, FALSE);
          gtk_window_iconify(g_app->main);
          gtk_widget_show(GTK_WIDGET(g_app->main));
        }
        return G_SOURCE_REMOVE;
      },
      nullptr));
}

void apply_background(GtkWidget* widget, const char* name, const char* colour) {
  gtk_widget_set_name(widget, name);
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  std::string rule = std::string("#") + name + " { background-color: " + colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWindow* create_main_window() {
  auto* window = GTK_WINDOW(gtk_application_window_new(g_app->gtk()));
  gtk_window_set_title(window, deployment::kProductName);
  gtk_window_set_default_size(window, kMainWidth, kMainHeight);
  GdkGeometry hints{};
  hints.min_width = kMainMinWidth;
  hints.min_height = kMainMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_icon_name(window, deployment::kAppId);
  apply_background(GTK_WIDGET(window), "main", page::kBrandRed);
  g_autofree char* kept = g_build_filename(g_get_user_config_dir(), deployment::kAppId, "window.json", nullptr);
  g_app->main_place = std::make_unique<WindowKeeper>(window, kept, kMainMinWidth, kMainMinHeight);
  WebKitWebView* view = g_app->web->create_view(WindowId::Main);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The view itself is a Tab stop between the page's last element and its first: named, so that a
  // screen reader says more than its role there.
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(view)), deployment::kProductName);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_main_delete), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_main_state), nullptr);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return window;
}

// ---- page commands ---------------------------------------------------------------------------

// A media key pressed before the main page can hear it (its scripts are not there yet: the program
// has just started) is kept, the last one only, and sent once the main page first calls the host.
bool g_main_page_heard = false;
std::optional<std::string> g_early_media_action;

void on_page_command(WindowId from, const std::string& command, const nlohmann::json& args, ReplyFn answer) {
  if (from == WindowId::Main && !g_main_page_heard) {
    g_main_page_heard = true;
    if (g_early_media_action) g_app->web->emit("media-action", *std::exchange(g_early_media_action, std::nullopt));
  }
  // Replies from the HTTP client's threads and the preferences writer reach the page on the main thread.
  g_app->commands->invoke(command, args, [answer = std::move(answer)](Reply reply) {
    on_main_thread([answer, reply = std::move(reply)]() mutable { answer(std::move(reply)); });
  });
}

void emit_media_action(const std::string& word) {
  if (!g_main_page_heard) {
    g_early_media_action = word;
    return;
  }
  g_app->web->emit("media-action", word);
}

// ---- sleep timer, song notifications, idle inhibitor -------------------------------------------

// The radio alarm's line of the tooltip, as of now ("Wecker: morgen 07:00").
std::string alarm_tooltip_line() {
  const AlarmState& alarm = g_app->alarm;
  if (!alarm.next_at_ms) return alarm_line(alarm, 0, 0, "");
  g_autoptr(GDateTime) at = g_date_time_new_from_unix_local(*alarm.next_at_ms / 1000);
  g_autoptr(GDateTime) now = g_date_time_new_now_local();
  if (!at || !now) return {};
  g_autofree char* clock = g_date_time_format(at, "%H:%M");
  // Days between the two calendar days, from their Julian day numbers.
  auto day_number = [](GDateTime* t) {
    GDate d;
    g_date_clear(&d, 1);
    g_date_set_dmy(&d, GDateDay(g_date_time_get_day_of_month(t)), GDateMonth(g_date_time_get_month(t)),
                   GDateYear(g_date_time_get_year(t)));
    return static_cast<int>(g_date_get_julian(&d));
  };
  return alarm_line(alarm, day_number(at) - day_number(now), g_date_time_get_day_of_week(at), clock ? clock : "");
}

void refresh_tooltip() {
  if (g_app->tray) {
    g_app->tray->set_tooltip(
        with_sleep_timer_line(with_sleep_timer_line(g_app->tooltip, g_app->sleep_line), alarm_tooltip_line()));
  }
}

// The page's radio alarm changed: the tooltip shows the next one, and the machine stays awake
// while the page asks (from a minute before the alarm until it is heard).
void alarm_changed(const AlarmState& state) {
  g_app->alarm = state;
  refresh_tooltip();
  if (g_app->idle_inhibitor) g_app->idle_inhibitor->set_alarm_due(state.wake);
}

// Whether the main window is on screen: shown and not minimised.
bool main_window_on_screen() {
  if (!g_app->main || !gtk_widget_get_visible(GTK_WIDGET(g_app->main))) return false;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(g_app->main));
  return !(window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED));
}

// The page reports a new song heard; it becomes a notification only while the window is not seen.
void notify_song(const MediaMeta& song) {
  if (!g_app->song_notifier || main_window_on_screen()) return;
  g_app->song_notifier->show(song_notification_for(song));
}

// The page's timer changed: the tray's tooltip and menu and the application's action follow it.
void sleep_timer_changed(const SleepTimerState& state) {
  std::string clock;
  if (state.ends_at_ms) {
    g_autoptr(GDateTime) at = g_date_time_new_from_unix_local(*state.ends_at_ms / 1000);
    if (at) {
      g_autofree char* text = g_date_time_format(at, "%H:%M");
      if (text) clock = text;
    }
  }
  g_app->sleep_line = sleep_timer_line(state, clock);
  refresh_tooltip();
  if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(g_app->gtk()), "sleep-timer")) {
    g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_string(state.choice.c_str()));
  }
}

// app.sleep-timer("15"): sets the page's sleep timer (the tray menu, or any caller of the
// application's actions). The state is the page's running choice.
void add_sleep_timer_action() {
  GSimpleAction* action =
      g_simple_action_new_stateful("sleep-timer", G_VARIANT_TYPE_STRING, g_variant_new_string("off"));
  g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer) {
                     const char* choice = parameter ? g_variant_get_string(parameter, nullptr) : "";
                     if (!is_sleep_choice(choice)) {
                       log_line(std::string("[tray] unknown sleep timer choice: ") + choice);
                       return;
                     }
                     log_line(std::string("[tray] sleep timer ") + choice);
                     if (g_app->web) g_app->web->emit("sleep-timer", choice);
                   }),
                   nullptr);
  g_action_map_add_action(G_ACTION_MAP(g_app->gtk()), G_ACTION(action));
  g_object_unref(action);
}

// ---- the setup routine -----------------------------------------------------------------------

Result<void> setup() {
  // 1. Preferences in the per-user directory named after the application id.
  g_autofree char* dir = g_build_filename(g_get_user_config_dir(), deployment::kAppId, nullptr);
  auto prefs = PrefsStore::open(dir);
  if (!prefs) return prefs.failure();
  g_app->prefs = std::move(prefs).value();

  ShellHooks hooks;
  hooks.set_metadata = [](const MediaMeta& meta) {
    if (g_app->mpris) g_app->mpris->set_metadata(meta);
    g_app->tooltip = tray_tooltip(meta);
    refresh_tooltip();
  };
  hooks.set_state = [](const std::string& state) {
    if (g_app->mpris) g_app->mpris->set_state(state);
    if (g_app->idle_inhibitor) g_app->idle_inhibitor->set_playing(state == "playing");
  };
  hooks.notify_song = notify_song;
  hooks.sleep_timer = sleep_timer_changed;
  hooks.alarm = alarm_changed;
  hooks.open_main_window = [] {  // the command itself logs "[tray] open window"
    g_action_group_activate_action(G_ACTION_GROUP(g_app->gtk()), actions::kOpen, nullptr);
  };
  g_app->commands = std::make_unique<CommandHost>(g_app->http, g_app->prefs, std::move(hooks));
  const settings::Addresses& where = g_app->addresses;
  g_app->web = std::make_unique<WebHost>(PageDeployment{where.radio_api.url, where.music_api.url, where.site.url},
                                         on_page_command);
  if (const HostTrust& trust = g_app->trust) {
    const Result<void> trusted = g_app->web->trust_certificate_for_host(trust.cert_file, trust.host);
    log_line(trusted ? "[shell] trusting the certificate " + trust.cert_file + " for " + trust.host + " only"
                     : "[shell] cannot trust the certificate " + trust.cert_file + ": " + trusted.error());
  }
  g_app->web->set_playing_probe([] { return g_app->commands->playing().load(); });
  // Silence until the page is back: the system's media controls must not say "Playing". The
  // page that comes back reports its own state (and resumes, when it played).
  g_app->web->set_main_page_lost_handler([](bool reloading) {
    if (!g_app->mpris) return;
    if (!reloading) g_app->mpris->set_state("stopped");
    else if (g_app->commands->playing().load()) g_app->mpris->set_state("paused");
  });

  // 2. The windows.
  g_app->main = create_main_window();
  g_app->mini = std::make_unique<MiniWindow>(g_app->gtk(), GTK_WIDGET(g_app->web->create_view(WindowId::Mini)));
  g_app->idle_inhibitor = std::make_unique<IdleInhibitor>(g_app->gtk(), g_app->main, [](bool held) {
    if (g_app->web) g_app->web->emit("idle-inhibit", nlohmann::json{{"held", held}});
  });

  // 3. Tray menu and icon, with the mini player under it.
  GActionGroup* app_actions = G_ACTION_GROUP(g_app->gtk());
  g_autoptr(GMenuModel) tray_menu = actions::new_tray_menu();
  g_app->tray = std::make_unique<Tray>(app_actions, tray_menu, g_app->mini.get(), on_tray_availability);

  // 4. System media controls (MPRIS), when a session bus is there.
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(g_app->gtk()));
  if (bus) {
    g_app->mpris = std::make_unique<Mpris>(bus, app_actions);
    g_app->song_notifier = std::make_unique<SongNotifier>(bus, g_app->http);
  }

  // Network and suspend events for the pages (they reconnect at once).
  {
    g_autoptr(GDBusConnection) system_bus = SystemEvents::connect_system_bus();
    g_app->system_events = std::make_unique<SystemEvents>(
        [](const std::string& event, const nlohmann::json& payload) { g_app->web->emit(event, payload); }, system_bus);
  }

  // 5. The update task runs on its own and is not waited for.
  g_app->updates = std::make_unique<UpdateTask>(g_app->commands->playing(), [prefs = g_app->prefs] { prefs->flush(); });
  return succeeded();
}

void on_activate(GApplication*, gpointer) {
  if (g_app->set_up) {
    show_main_window();  // a second launch, or the launcher's reopen request
    return;
  }
  g_app->set_up = true;
  // A part that cannot be made throws from its constructor; both end the start the same way.
  Result<void> ready = succeeded();
  try {
    ready = setup();
  } catch (const std::exception& e) {
    ready = fail(e.what());
  }
  if (ready) return;
  log_line("Failed to setup app: " + ready.error());
  g_app->exit_code = 1;
  g_application_quit(G_APPLICATION(g_app->gtk()));
}

// The application's actions (see actions.h), and the keyboard shortcuts of the standard
// application menu's commands: quit ends the program, close window does what the window's close
// button does.
void add_actions() {
  const auto media =
      +[](GSimpleAction* action, GVariant*, gpointer) { emit_media_action(g_action_get_name(G_ACTION(action))); };
  GActionMap* map = G_ACTION_MAP(g_app->gtk());
  for (const char* name : actions::kMediaActions) {
    const GActionEntry entry{name, media, nullptr, nullptr, nullptr, {}};
    g_action_map_add_action_entries(map, &entry, 1, nullptr);
  }
  const GActionEntry entries[] = {
      {actions::kOpen, +[](GSimpleAction*, GVariant*, gpointer) { show_main_window(); }, nullptr, nullptr, nullptr, {}},
      {actions::kMini,
       +[](GSimpleAction*, GVariant*, gpointer) {
         if (g_app->tray) g_app->tray->show_mini_window_from_menu();
       },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {actions::kQuit, +[](GSimpleAction*, GVariant*, gpointer) { quit_program(); }, nullptr, nullptr, nullptr, {}},
      {actions::kCloseWindow,
       +[](GSimpleAction*, GVariant*, gpointer) { close_main_window(); },
       nullptr,
       nullptr,
       nullptr,
       {}},
  };
  g_action_map_add_action_entries(map, entries, G_N_ELEMENTS(entries), nullptr);
  const char* quit_accels[] = {"<Control>q", nullptr};
  const char* close_accels[] = {"<Control>w", nullptr};
  gtk_application_set_accels_for_action(g_app->gtk(), "app.quit", quit_accels);
  gtk_application_set_accels_for_action(g_app->gtk(), "app.close-window", close_accels);
}

// The addresses of the outside services from the command line, the environment, the settings file
// and the build settings; every unusable value is logged.
settings::Addresses read_addresses(const settings::Given& command_line) {
  std::vector<std::string> problems;
  const auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const settings::Given environment{env("VELMORAN_RADIO_API_URL"), env("VELMORAN_MUSIC_API_URL"),
                                    env("VELMORAN_SITE_URL")};
  settings::Given file;
  g_autofree char* path = g_build_filename(g_get_user_config_dir(), deployment::kAppId, "settings.json", nullptr);
  g_autofree char* text = nullptr;
  gsize length = 0;
  if (g_file_get_contents(path, &text, &length, nullptr)) {
    file = settings::parse_settings_file(std::string_view(text, length), problems);
  }
  const settings::Given build{deployment::kRadioApiUrl, deployment::kMusicApiUrl, deployment::kSiteUrl};
  settings::Addresses addresses = settings::resolve(command_line, environment, file, build, problems);
  for (const auto& line : problems) log_line(line);
  return addresses;
}

// An address the user gave that does not lead to an AzuraCast server gets one clear line; the page
// then shows its demo stations as it does whenever the server cannot be reached.
void check_user_radio_api(HttpClient& client, const settings::Address& radio) {
  if (radio.source != settings::Source::CommandLine && radio.source != settings::Source::SettingsFile) return;
  const std::string label = "[config] radio API " + radio.url + " (" + settings::source_name(radio.source) + ") ";
  settings::check_radio_api(client, radio.url, [label](const Result<void>& found) {
    if (!found) log_line(label + found.error() + "; showing the demo stations");
  });
}

// ---- the start, step by step ----------------------------------------------------------------

// 1. One instance per user: the session bus name, or the lock file when there is no bus. False when
// another instance runs: it has been asked to show its window.
Result<bool> become_the_only_instance(App& app, char* program, bool addresses_given) {
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(G_APPLICATION(app.gtk()), nullptr, &error)) {
    return fail(std::string("error while building VELMORAN Radio: ") +
                (error ? error->message : "registration failed"));
  }
  constexpr const char* kAddressesLater =
      "[config] VELMORAN Radio is already running: the addresses given count from its next start";
  if (g_application_get_is_remote(G_APPLICATION(app.gtk()))) {
    if (addresses_given) log_line(kAddressesLater);
    // The running copy shows its window. Run, not only activated: the run sends the activation
    // before it returns, and lets go of the bus as GLib expects.
    char* remote_args[] = {program, nullptr};
    g_application_run(G_APPLICATION(app.gtk()), 1, remote_args);
    return false;
  }
  if (!g_application_get_dbus_connection(G_APPLICATION(app.gtk()))) {
    app.lock_instance = std::make_unique<LockFileInstance>(g_get_user_runtime_dir(), deployment::kAppId);
    const auto shown_again = [] {
      if (g_app->set_up) show_main_window();
    };
    if (app.lock_instance->acquire(shown_again) == LockFileInstance::Role::Secondary) {
      if (addresses_given) log_line(kAddressesLater);
      return false;
    }
  }
  return true;
}

// 3. The HTTP client of the process.
Result<void> start_http_client(App& app) {
  try {
    CurlClientOptions options;
    // Tests point the client at servers signed by a test authority.
    if (const char* ca = std::getenv("VELMORAN_TEST_CA_FILE"); ca && *ca) options.extra_ca_file = ca;
    app.trust = HostTrust::from_environment();
    if (const HostTrust& trust = app.trust) {
      options.trusted_host = trust.host;
      options.trusted_host_cert_file = trust.cert_file;
    }
    // The page's requests take the proxy of the desktop's settings, as the web view's streams do.
    options.proxy_for = desktop_proxy_for;
    app.http = std::make_shared<CurlHttpClient>(options);
  } catch (const std::exception& e) {
    return fail(std::string("http client: ") + e.what());
  }
  return succeeded();
}

// 6. The application: a display is needed from here on.
Result<void> prepare_application(App& app) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("error while building VELMORAN Radio: cannot open display");
  g_signal_connect(app.gtk(), "activate", G_CALLBACK(on_activate), nullptr);
  // The inhibitor goes while the application can still take its request back.
  // The window's place is written down while the window is still there.
  g_signal_connect(app.gtk(), "shutdown", G_CALLBACK(+[](GApplication*, gpointer) {
                     g_app->idle_inhibitor.reset();
                     g_app->main_place.reset();
                   }),
                   nullptr);
  add_actions();
  add_sleep_timer_action();
  g_application_hold(G_APPLICATION(app.gtk()));  // hidden windows keep the program alive
  return succeeded();
}

// 7. The event loop; the setup routine runs at its first activation.
int run_event_loop(App& app, char* program) {
  char* args[] = {program, nullptr};
  int status = g_application_run(G_APPLICATION(app.gtk()), 1, args);
  if (app.exit_code != 0) status = app.exit_code;
  if (app.prefs) app.prefs->flush();  // the last changes reach the file before the process ends
  return status;
}

// A start that failed: its one log line, and the exit code.
int failed(const Failure& failure) {
  log_line(failure.why);
  return 1;
}

int start(App& app, const settings::CommandLine& command_line, char* program) {
  // The addresses count at the start of the first instance; a second launch only shows its window.
  app.application.reset(gtk_application_new(deployment::kAppId, G_APPLICATION_DEFAULT_FLAGS));
  const settings::Given& given = command_line.given;
  const bool addresses_given = !given.radio_api.empty() || !given.music_api.empty() || !given.site.empty();
  const Result<bool> first = become_the_only_instance(app, program, addresses_given);
  if (!first) return failed(first.failure());
  if (!first.value()) return 0;

  // Only our own MPRIS player may be on the bus: web processes started from here on get none.
  if (g_application_get_dbus_connection(G_APPLICATION(app.gtk()))) detach_web_processes_from_session_bus();

  if (const Result<void> client = start_http_client(app); !client) return failed(client.failure());
  app.addresses = read_addresses(given);
  check_user_radio_api(*app.http, app.addresses.radio_api);

  if (const Result<void> ready = prepare_application(app); !ready) return failed(ready.failure());
  return run_event_loop(app, program);
}

}  // namespace

int run(int argc, char** argv) {
  const settings::CommandLine command_line =
      settings::parse_command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (command_line.help) {
    (void)std::fputs(settings::kUsage, stdout);  // nothing else to say where the usage cannot go
    return 0;
  }
  for (const auto& line : command_line.problems) log_line(line);
  if (command_line.print_settings) {
    std::puts(settings::to_json(read_addresses(command_line.given)).c_str());
    return 0;
  }
  filter_standard_error(argc, argv);  // before any thread
  if (sodium_init() < 0) {
    log_line("error while building VELMORAN Radio: libsodium could not start");
    return 1;
  }
  int status = 0;
  {
    App app;  // its parts go in the reverse order of their making when it goes
    g_app = &app;
    status = start(app, command_line, argv[0]);
  }
  g_app = nullptr;
  return status;
}

}  // namespace velmoran::shell
