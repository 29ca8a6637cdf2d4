// The MPRIS player as the desktop's media controls see it: the real playerctl on a private bus.
#include "mpris.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "deployment.h"
#include "recording_actions.h"

namespace velmoran::shell {
namespace {

using test::PrivateBus;

// Gives each test its own bus with the player on one connection and the observer on another, so
// requests cross the bus as they would from another process. Player and test share one thread:
// whatever needs the player's answer must keep the main context running, as test::call and
// test::run_program do.
class MprisTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here leaves the later members null, and TearDown still runs.
  void SetUp() override {
    if (!test::have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon missing";
    if (!test::have_program("playerctl")) GTEST_SKIP() << "playerctl missing";
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus_->address().empty());
    server_ = bus_->connect();
    client_ = bus_->connect();
    ASSERT_TRUE(server_ && client_);
    mpris_ = std::make_unique<Mpris>(server_, actions_.group());
    // Wait until the player's name is on the bus.
    bool seen = false;
    // The watcher also reports a name that was already owned when the watch began, so it does not
    // matter whether the player was faster.
    guint watch = g_bus_watch_name_on_connection(
        client_, mpris_->bus_name().c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr,
        &seen, nullptr);
    ASSERT_TRUE(test::iterate_until([&] { return seen; }));
    // The watch holds a pointer to the local flag and has to end before this function returns.
    g_bus_unwatch_name(watch);
  }

  void TearDown() override {
    // The player goes first, while its connection and actions_ still exist; left to the
    // destructors, actions_ would go before it, being declared later. The bus goes last, after
    // both connections are released.
    mpris_.reset();
    if (server_) g_object_unref(server_);
    if (client_) g_object_unref(client_);
    bus_.reset();
  }

  // playerctl's answer for this player.
  std::string playerctl(std::vector<std::string> args) {
    std::vector<std::string> argv{"playerctl", "--player=" + short_name()};
    argv.insert(argv.end(), args.begin(), args.end());
    // A plain blocking wait would deadlock, because playerctl waits for answers that this thread
    // has to give.
    auto r = test::run_program(argv, bus_->address());
    // This checks only that the program finished in time, not its exit status, so a command that
    // prints just an error gives an empty string.
    EXPECT_TRUE(r.ran) << r.err;
    return test::trim(r.out);
  }

  // Cuts the 23 characters of the common prefix, leaving the name that playerctl's --player option
  // takes.
  std::string short_name() const { return mpris_->bus_name().substr(std::string("org.mpris.MediaPlayer2.").size()); }

  // Reads a property without playerctl in between, so its D-Bus type stays visible. The caller
  // owns the result; null means the player answered with an error.
  GVariant* get(const char* iface, const char* name) {
    GVariant* reply = test::call(client_, mpris_->bus_name().c_str(), "/org/mpris/MediaPlayer2",
                                 "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // The reply is a tuple holding a variant; this unpacks the inner value with a reference of its
    // own, which outlives the reply.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::unique_ptr<PrivateBus> bus_;
  GDBusConnection* server_ = nullptr;
  GDBusConnection* client_ = nullptr;
  std::unique_ptr<Mpris> mpris_;
  test::RecordingActions actions_;
};

// The exact comparison works because the private bus carries no players of the desktop session.
TEST_F(MprisTest, PlayerctlListsExactlyThisPlayer) {
  auto r = test::run_program({"playerctl", "--list-all"}, bus_->address());
  EXPECT_EQ(test::trim(r.out), kMprisPlayerName);
  EXPECT_EQ(mpris_->bus_name(), std::string("org.mpris.MediaPlayer2.") + kMprisPlayerName);
}

TEST_F(MprisTest, StatusFollowsThePageStateWords) {
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  // The words are case-sensitive, and an unknown one resets the status instead of keeping it:
  // "Playing" comes right after "playing" and must still give "Stopped".
  const std::pair<const char*, const char*> cases[] = {
      {"playing", "Playing"}, {"paused", "Paused"},   {"none", "Stopped"},
      {"playing", "Playing"}, {"Playing", "Stopped"}, {"", "Stopped"},
  };
  for (const auto& [page, want] : cases) {
    mpris_->set_state(page);
    EXPECT_EQ(playerctl({"status"}), want) << page;
  }
}

TEST_F(MprisTest, MetadataCarriesTheSongAndNeverALength) {
  // Missing fields print as nothing between the bars, so a line ending in a bar means that no
  // length was given.
  const std::string format = "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:artUrl}}|{{mpris:length}}";
  mpris_->set_metadata(MediaMeta{"Song", "Band", "VELMORAN Rock", "https://music.example/c.jpg"});
  EXPECT_EQ(playerctl({"metadata", "--format", format}), "Song|Band|VELMORAN Rock|https://music.example/c.jpg|");

  // Artist without title: the artist still reaches the system.
  MediaMeta artist_only;
  artist_only.artist = "Band";
  artist_only.cover = "https://music.example/d.jpg";
  mpris_->set_metadata(artist_only);
  EXPECT_EQ(playerctl({"metadata", "--format", format}), "|Band||https://music.example/d.jpg|");

  // Bytes that are not UTF-8 cannot break the player.
  mpris_->set_metadata(MediaMeta{std::string("Bad \xff title"), "Band", std::nullopt, std::nullopt});
  // Only the artist is compared; the test leaves open what becomes of the broken title.
  EXPECT_EQ(playerctl({"metadata", "--format", "{{xesam:artist}}"}), "Band");

  // playerctl prints everything as text, so the types are checked on the raw value.
  GVariant* md = get("org.mpris.MediaPlayer2.Player", "Metadata");
  ASSERT_TRUE(md);
  // A lookup with a type gives null when the entry has another type, not only when it is absent.
  g_autoptr(GVariant) artist = g_variant_lookup_value(md, "xesam:artist", G_VARIANT_TYPE("as"));
  EXPECT_TRUE(artist) << "xesam:artist must be a string list";
  g_autoptr(GVariant) trackid = g_variant_lookup_value(md, "mpris:trackid", G_VARIANT_TYPE_OBJECT_PATH);
  EXPECT_TRUE(trackid) << "mpris:trackid must be an object path";
  // Without a type the lookup would find a length of any kind.
  g_autoptr(GVariant) length = g_variant_lookup_value(md, "mpris:length", nullptr);
  EXPECT_FALSE(length);
  g_variant_unref(md);
}

TEST_F(MprisTest, RemoteCommandsActivateTheApplicationsActionsAndSeekingDoesNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"play", "play"}, {"pause", "pause"},       {"play-pause", "toggle"},
      {"next", "next"}, {"previous", "previous"}, {"stop", "stop"},
  };
  for (const auto& [command, word] : cases) {
    // Cleared for each command, so the one-element comparison also catches an action activated
    // twice.
    actions_.activated.clear();
    playerctl({command});
    EXPECT_EQ(actions_.activated, std::vector<std::string>{word}) << command;
  }
  actions_.activated.clear();
  // One absolute and one relative seek, as MPRIS has a separate method for each.
  playerctl({"position", "10"});
  playerctl({"position", "5+"});
  EXPECT_TRUE(actions_.activated.empty());
  EXPECT_EQ(playerctl({"position"}), "");  // no position is ever reported
}

TEST_F(MprisTest, IdentityDesktopEntryAndCapabilities) {
  struct Case {
    const char* iface;
    const char* name;
    const char* want;  // printed form of the value
  };
  // Kept in a local because the table below stores only a pointer into it. The quotes belong to
  // the printed form of a string value.
  const std::string desktop = std::string("'") + deployment::kAppId + "'";
  const Case cases[] = {
      {"org.mpris.MediaPlayer2", "Identity", "'VELMORAN Radio'"},
      {"org.mpris.MediaPlayer2", "DesktopEntry", desktop.c_str()},
      {"org.mpris.MediaPlayer2", "CanRaise", "true"},
      {"org.mpris.MediaPlayer2", "CanQuit", "false"},
      {"org.mpris.MediaPlayer2.Player", "CanSeek", "false"},
      {"org.mpris.MediaPlayer2.Player", "CanGoNext", "true"},
      {"org.mpris.MediaPlayer2.Player", "CanControl", "true"},
  };
  for (const auto& c : cases) {
    GVariant* v = get(c.iface, c.name);
    ASSERT_TRUE(v) << c.name;
    g_autofree char* text = g_variant_print(v, FALSE);
    EXPECT_STREQ(text, c.want) << c.name;
    g_variant_unref(v);
  }
  // Null here means an error reply, which is how the player shows that it has no position.
  EXPECT_FALSE(get("org.mpris.MediaPlayer2.Player", "Position"));

  g_autoptr(GVariant) reply = test::call(client_, mpris_->bus_name().c_str(), "/org/mpris/MediaPlayer2",
                                         "org.mpris.MediaPlayer2", "Raise", nullptr);
  EXPECT_NE(reply, nullptr);
  // The single entry also shows that reading the properties above activated nothing.
  EXPECT_EQ(actions_.activated, std::vector<std::string>{"open"});
}

TEST_F(MprisTest, ChangesAreAnnouncedWithPropertiesChanged) {
  std::vector<std::string> changes;
  guint sub = g_dbus_connection_signal_subscribe(
      client_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", "/org/mpris/MediaPlayer2", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer data) {
        // The signal carries the interface name, the changed properties and the invalidated ones;
        // index 1 picks the changed ones.
        g_autoptr(GVariant) changed = g_variant_get_child_value(params, 1);
        g_autofree char* text = g_variant_print(changed, FALSE);
        static_cast<std::vector<std::string>*>(data)->push_back(text);
      },
      &changes, nullptr);
  // A round trip to the bus makes sure the subscription is in place before the changes.
  g_autoptr(GVariant) ping =
      test::call(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
  ASSERT_NE(ping, nullptr);
  mpris_->set_state("playing");
  mpris_->set_metadata(MediaMeta{"Song", "Band", "Rock", std::nullopt});
  // The signals arrive through the main context, so nothing is in the list until it runs. They
  // keep the order in which they were sent, which lets the checks below use fixed indexes.
  ASSERT_TRUE(test::iterate_until([&] { return changes.size() >= 2; }));
  // The full comparison shows that a change of state announces the status alone; the metadata
  // holds more entries, so there only the title is searched for.
  EXPECT_EQ(changes[0], "{'PlaybackStatus': <'Playing'>}");
  EXPECT_NE(changes[1].find("'xesam:title': <'Song'>"), std::string::npos) << changes[1];
  // The subscription writes into the local list and must not outlive it.
  g_dbus_connection_signal_unsubscribe(client_, sub);
}

}  // namespace
}  // namespace velmoran::shell
