#include "tray.h"

#include <optional>
#include <utility>
#include <vector>

#include "deployment.h"
#include "gobject_ptr.h"
#include "log.h"
#include "mini_window.h"
#include "signal_connect.h"
#include "tray_glyph.h"
#include "tray_item.h"
#include "tray_xembed.h"

namespace velmoran::shell {

namespace {

constexpr const char* kSymbolicSuffix = "-tray-symbolic";  // after the application id
constexpr const char* kNoTray = "[tray] no tray to show the icon";

void destroy_widget(GtkWidget* widget) {
  gtk_widget_destroy(widget);
  g_object_unref(widget);
}
using OwnedWidget = GOwned<GtkWidget, destroy_widget>;

}  // namespace

struct Tray::Impl {
  // Where a panel shows the icon, as last reported to `availability_changed`.
  enum class Shown { kNowhere, kStatusNotifier, kXEmbed };

  MiniWindow* mini = nullptr;
  std::function<void(bool)> availability_changed;
  Shown shown = Shown::kNowhere;
  PixbufPtr picture;  // the template picture: only its alpha channel counts
  PixbufPtr glyph;    // the picture in the theme's text colour, for hosts that want pixels
  GdkRGBA glyph_colour{0, 0, 0, 1};
  std::string icon_name;        // the symbolic icon, or empty when it could not be written
  std::string icon_theme_path;  // the folder holding its hicolor theme
  std::string tooltip = deployment::kProductName;
  // The icon of the click being handled; none when the panel told nothing usable (the corner by
  // the bar then). The last usable one, for the menu's mini player item.
  std::optional<IconArea> click_area, last_click_area;

  OwnedWidget popup;  // the menu of a secondary click, built by GTK from the model
  std::unique_ptr<XEmbedIcon> xembed;
  std::unique_ptr<StatusNotifierItem> item;
  SourceId restyle_idle;
  std::vector<SignalConnection> connections;  // first to go

  Shown now_shown() const {
    if (item && item->shown()) return Shown::kStatusNotifier;
    if (xembed && xembed->embedded()) return Shown::kXEmbed;
    return Shown::kNowhere;
  }

  // Whether a panel shows the icon now; `gone` says why the icon is no longer shown, in the one
  // line logged for the change.
  void report_availability(const char* gone = kNoTray) {
    const Shown was = std::exchange(shown, now_shown());
    const bool available = shown != Shown::kNowhere;
    if (available == (was != Shown::kNowhere)) return;
    log_line(available ? "[tray] icon shown" : gone);
    if (availability_changed) availability_changed(available);
  }

  // The XEmbed icon stands in whenever the item is not shown.
  void update_fallback_visibility(const char* gone = kNoTray) {
    if (xembed) xembed->set_visible(!(item && item->shown()));
    report_availability(gone);
  }

  // The symbolic icon for panels that look icons up by name; the tinted picture for the rest.
  void prepare_icons() {
    if (picture) icon_name = std::string(deployment::kAppId) + kSymbolicSuffix;
    if (!icon_name.empty()) {
      Result<std::string> written = write_icon_theme(icon_name);
      if (!written) log_line("[tray] cannot write the tray icon: " + written.error());
      icon_theme_path = written.value_or("");
    }
    if (icon_theme_path.empty()) icon_name.clear();
    glyph_colour = theme_text_colour();
    glyph = tinted(picture.get(), glyph_colour);
  }

  // A theme switch: the pixels follow the new text colour (named icons are recoloured by their
  // host). Runs once the new theme's style has been loaded.
  void restyle() {
    const GdkRGBA colour = theme_text_colour();
    if (gdk_rgba_equal(&colour, &glyph_colour)) return;
    glyph_colour = colour;
    glyph = tinted(picture.get(), glyph_colour);
    if (xembed) xembed->set_glyph(glyph.get());
    if (item) item->set_glyph(glyph.get());
  }

  void watch_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    for (const char* property : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
      connections.push_back(connect<void(GObject*, GParamSpec*)>(settings, property, [this](GObject*, GParamSpec*) {
        if (restyle_idle) return;
        restyle_idle.reset(run_once(0, [this] {
          restyle_idle.forget();
          restyle();
        }));
      }));
    }
  }

  void make_popup_menu(GActionGroup* actions, GMenuModel* menu) {
    GtkWidget* widget = gtk_menu_new_from_model(menu);
    gtk_widget_insert_action_group(widget, "app", actions);
    popup.reset(GTK_WIDGET(g_object_ref_sink(widget)));
  }

  void make_status_icon() {
    xembed = std::make_unique<XEmbedIcon>(glyph.get(), tooltip, GTK_MENU(popup.get()),
                                          XEmbedIcon::Events{
                                              .primary_click =
                                                  [this](const IconArea& icon) {
                                                    click_area = last_click_area = icon;
                                                    toggle_mini_window();
                                                  },
                                              .embedded_changed = [this] { report_availability(); },
                                          });
  }

  void make_status_notifier(GActionGroup* actions, GMenuModel* menu) {
    const StatusNotifierItem::Look look{picture.get(), glyph.get(), icon_name, icon_theme_path, tooltip};
    item = std::make_unique<StatusNotifierItem>(
        actions, menu, look,
        StatusNotifierItem::Events{
            .activate =
                [this](gint32 x, gint32 y) {
                  note_click_point(x, y);
                  toggle_mini_window();
                },
            .context_menu =
                [this](gint32 x, gint32 y) {
                  note_click_point(x, y);
                  gtk_menu_popup_at_pointer(GTK_MENU(popup.get()), nullptr);
                },
            .activation_token =
                [this](std::string token) {
                  if (mini) mini->set_activation_token(std::move(token));
                },
            .changed = [this](const char* gone) { update_fallback_visibility(gone); },
        });
  }

  // A point a panel sent (Activate, ContextMenu): a box around it when it stands for the icon on
  // the screen; nothing when it is relative to the icon (waybar), so the bar's corner is used.
  void note_click_point(gint32 x, gint32 y) {
    const double s = mini ? mini->scale() : 1;
    click_area.reset();
    if (!click_point_on_screen(x, y, mini ? mini->x11_pointer() : std::nullopt, s)) return;
    click_area = last_click_area = IconArea::around(x, y, false);
  }

  void toggle_mini_window() {
    if (mini) mini->toggle(click_area);
  }

  // The menu's item: the mini player where the last click on the icon was, else by the bar.
  void show_from_menu() {
    if (!mini) return;
    click_area = last_click_area;
    if (xembed && xembed->embedded()) {
      if (auto area = xembed->area()) click_area = area;
    }
    mini->show(click_area);
  }
};

Tray::Tray(GActionGroup* actions, GMenuModel* menu, MiniWindow* mini, std::function<void(bool)> availability_changed)
    : impl_(std::make_unique<Impl>()) {
  impl_->mini = mini;
  impl_->availability_changed = std::move(availability_changed);
  if (Result<PixbufPtr> picture = load_tray_picture()) {
    impl_->picture = std::move(picture).value();
  } else {
    log_line("[tray] icon picture unreadable: " + picture.error());
  }
  impl_->prepare_icons();
  impl_->watch_theme();
  impl_->make_popup_menu(actions, menu);
  impl_->make_status_icon();
  impl_->make_status_notifier(actions, menu);
  // No session bus: XEmbed at once.
  if (impl_->item->state() == StatusNotifierItem::State::kOffline) impl_->update_fallback_visibility();
}

Tray::~Tray() = default;

void Tray::set_tooltip(const std::string& text) {
  if (text == impl_->tooltip) return;
  impl_->tooltip = text;
  impl_->xembed->set_tooltip(text);
  impl_->item->set_tooltip(text);
}

void Tray::show_mini_window() { impl_->toggle_mini_window(); }

void Tray::show_mini_window_from_menu() { impl_->show_from_menu(); }

bool Tray::uses_status_notifier() const { return impl_->item->shown(); }

bool Tray::available() const { return impl_->shown != Impl::Shown::kNowhere; }

const std::string& Tray::status_notifier_name() const { return impl_->item->name(); }

}  // namespace velmoran::shell
