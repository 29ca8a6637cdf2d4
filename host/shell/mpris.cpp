/*
 * Publishes the radio as an MPRIS player on a D-Bus connection, so that desktop media controls can
 * show and steer it. Commands arrive in on_method, which turns them into activations on the action
 * group. State arrives through set_metadata and set_state, which keep it in Impl and announce it
 * with PropertiesChanged. Reads through on_get and the change signals both build their values with
 * property(), so they agree.
 */
#include "mpris.h"

#include <cstdint>
#include <utility>

#include "actions.h"
#include "deployment.h"
#include "gobject_ptr.h"
#include "log.h"
#include "media_controls.h"

namespace velmoran::shell {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// No Position, Volume or length: the player plays a live stream and reports none of them.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" type="x" name="Offset"/></method>
    <method name="SetPosition">
      <arg direction="in" type="o" name="TrackId"/>
      <arg direction="in" type="x" name="Position"/>
    </method>
    <method name="OpenUri"><arg direction="in" type="s" name="Uri"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="false"/>
    </property>
  </interface>
</node>)xml";

// D-Bus strings must be UTF-8; the page's texts are, but a bad byte must not abort the process.
GVariant* utf8_string(const std::string& text) {
  // Bad bytes become U+FFFD: "a", 0xFF, "b" turns into "a", U+FFFD, "b". The variant copies the
  // text, so the buffer can be freed on return.
  g_autofree char* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  return g_variant_new_string(valid);
}

}  // namespace

// Member order matters, since destruction runs from the last to the first: the bus name is given
// up, then the two objects are unregistered, and only then do the interface description, the
// action group and the connection go. The D-Bus callbacks hold a raw pointer to this struct, so
// the registrations must not outlive it.
struct Mpris::Impl {
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GActionGroup> actions;
  std::string name;
  GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node;
  BusObject root, player;
  BusNameOwner name_owner;

  MediaMeta meta;
  bool has_meta = false;
  // Counts the changes of metadata, so that the track id can differ from song to song; the first
  // song is built with 1.
  std::uint64_t track = 0;
  PlaybackStatus status = PlaybackStatus::Stopped;

  GVariant* metadata_variant() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // Before the first set_metadata the value is an empty dictionary, not an error.
    if (!has_meta) return g_variant_builder_end(&b);
    const MprisMetadata md = mpris_metadata_for(meta, track);
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(md.trackid.c_str()));
    if (md.title) g_variant_builder_add(&b, "{sv}", "xesam:title", utf8_string(*md.title));
    if (!md.artist.empty()) {
      GVariantBuilder artists;
      g_variant_builder_init(&artists, G_VARIANT_TYPE("as"));
      for (const auto& a : md.artist) g_variant_builder_add_value(&artists, utf8_string(a));
      g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_builder_end(&artists));
    }
    if (md.album) g_variant_builder_add(&b, "{sv}", "xesam:album", utf8_string(*md.album));
    if (md.art_url) g_variant_builder_add(&b, "{sv}", "mpris:artUrl", utf8_string(*md.art_url));
    return g_variant_builder_end(&b);
  }

  // Returns a new floating reference, which GDBus or the builder in emit_changed takes over. Null
  // means an unknown name. An interface other than the root one is taken to be the player, as only
  // these two are exported.
  GVariant* property(const char* interface, const char* property_name) const {
    const std::string_view p(property_name);
    if (g_strcmp0(interface, kRootInterface) == 0) {
      if (p == "CanQuit" || p == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (p == "CanRaise") return g_variant_new_boolean(TRUE);
      if (p == "Identity") return g_variant_new_string(deployment::kProductName);
      if (p == "DesktopEntry") return g_variant_new_string(deployment::kAppId);
      if (p == "SupportedUriSchemes" || p == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    if (p == "PlaybackStatus") return g_variant_new_string(std::string(mpris_status_word(status)).c_str());
    if (p == "Metadata") return metadata_variant();
    if (p == "Rate" || p == "MinimumRate" || p == "MaximumRate") return g_variant_new_double(1.0);
    if (p == "CanSeek") return g_variant_new_boolean(FALSE);
    if (p == "CanGoNext" || p == "CanGoPrevious" || p == "CanPlay" || p == "CanPause" || p == "CanControl")
      return g_variant_new_boolean(TRUE);
    return nullptr;
  }

  // Puts the new value in the signal itself, so listeners need not read it back. Callers store the
  // new state first, because property() reads it here, and pass only names the player interface
  // has, as a null value cannot go into the dictionary.
  void emit_changed(const char* property_name) {
    // Without the root object nothing is exported; the state is still stored, but there is no one
    // to tell.
    if (!root) return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property_name, property(kPlayerInterface, property_name));
    g_autoptr(GError) error = nullptr;
    // The null destination makes this a broadcast. The null for "as" gives an empty list of
    // invalidated properties, and building the tuple uses up `changed`.
    if (!g_dbus_connection_emit_signal(bus.get(), nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                       "PropertiesChanged",
                                       g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), &error)) {
      log_line(std::string("[mpris] signal failed: ") + error->message);
    }
  }

  // Each path answers the invocation exactly once, since a reply consumes it. Accepted commands
  // are answered before their action runs, so the caller does not wait for its effect.
  static void on_method(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(interface, kRootInterface) == 0) {
      if (g_strcmp0(method, "Raise") == 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_action_group_activate_action(self->actions.get(), actions::kOpen, nullptr);
        return;
      }
      // Quit ends up here, in keeping with CanQuit being false.
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "%s is not supported",
                                            method);
      return;
    }
    if (auto word = media_action_for_method(method)) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      g_action_group_activate_action(self->actions.get(), word->c_str(), nullptr);
      return;
    }
    if (g_strcmp0(method, "OpenUri") == 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                            "OpenUri is not supported");
      return;
    }
    // Seek and SetPosition: CanSeek is false, so they have no effect.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char* interface, const char* name,
                          GError** error, gpointer data) {
    GVariant* value = static_cast<Impl*>(data)->property(interface, name);
    // GDBus expects the error to be set whenever the getter returns null.
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  static gboolean on_set(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant*,
                         GError** error, gpointer) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s is read-only", name);
    return FALSE;
  }
};

Mpris::Mpris(GDBusConnection* bus, GActionGroup* actions) : impl_(std::make_unique<Impl>()) {
  impl_->bus = ref_object(bus);
  impl_->actions = ref_object(actions);
  impl_->name = std::string("org.mpris.MediaPlayer2.") + kMprisPlayerName;

  static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_get, &Impl::on_set, {nullptr}};
  g_autoptr(GError) error = nullptr;
  impl_->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, &error));
  if (!impl_->node) {
    log_line(std::string("[mpris] bad interface description: ") + error->message);
    return;
  }
  const auto publish = [&](GDBusInterfaceInfo* interface) {
    return BusObject(
        bus, g_dbus_connection_register_object(bus, kObjectPath, interface, &vtable, impl_.get(), nullptr, &error));
  };
  // The indexes follow the order of the interfaces in kIntrospection: 0 is the root, 1 the player.
  // Reordering the XML would swap them.
  impl_->root = publish(impl_->node->interfaces[0]);
  // Tried only after the first success, so a failure never writes over an error already set.
  if (impl_->root) impl_->player = publish(impl_->node->interfaces[1]);
  if (!impl_->root || !impl_->player) {
    log_line(std::string("[mpris] cannot publish the player: ") + (error ? error->message : "unknown error"));
    return;
  }
  // Asked for last, so that a client that sees the name appear finds both interfaces in place.
  impl_->name_owner.reset(g_bus_own_name_on_connection(bus, impl_->name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                       nullptr, nullptr, nullptr));
}

Mpris::~Mpris() = default;

void Mpris::set_metadata(const MediaMeta& meta) {
  // The same song reported again must not look like a new track: A, A, B gives track numbers 1, 1,
  // 2 and two signals, not three.
  if (impl_->has_meta && meta.title == impl_->meta.title && meta.artist == impl_->meta.artist &&
      meta.album == impl_->meta.album && meta.cover == impl_->meta.cover) {
    return;
  }
  impl_->meta = meta;
  impl_->has_meta = true;
  ++impl_->track;
  impl_->emit_changed("Metadata");
}

void Mpris::set_state(const std::string& page_state) {
  const PlaybackStatus status = playback_status_for(page_state);
  // Compares the mapped status, so page states that map to the same one send a single signal. The
  // status starts as Stopped, so a first report of Stopped sends none.
  if (status == impl_->status) return;
  impl_->status = status;
  impl_->emit_changed("PlaybackStatus");
}

const std::string& Mpris::bus_name() const { return impl_->name; }

}  // namespace velmoran::shell
