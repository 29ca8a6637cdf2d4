/*
 * Checks the conversions between media state and the desktop: page status words become a
 * PlaybackStatus and then an MPRIS word, song details become MPRIS metadata or tray text, and
 * MPRIS method names become action words. Each test passes plain values straight to free functions
 * and sets up no session bus or tray. The tests share no state, so their order does not matter.
 */
#include "media_controls.h"

#include <gtest/gtest.h>

namespace velmoran {
namespace {

TEST(PlaybackStatus, OnlyTheExactWordsPlayingAndPausedAreNotStopped) {
  struct Case {
    const char* page;
    PlaybackStatus want;
  };
  // Matching is case-sensitive and does not trim: "Playing" and "playing " both count as Stopped.
  const Case cases[] = {
      {"playing", PlaybackStatus::Playing}, {"paused", PlaybackStatus::Paused},    {"none", PlaybackStatus::Stopped},
      {"Playing", PlaybackStatus::Stopped}, {"playing ", PlaybackStatus::Stopped}, {"", PlaybackStatus::Stopped},
      {"stopped", PlaybackStatus::Stopped}, {"buffering", PlaybackStatus::Paused},
  };
  for (const auto& c : cases) EXPECT_EQ(playback_status_for(c.page), c.want) << c.page;
  EXPECT_EQ(mpris_status_word(PlaybackStatus::Playing), "Playing");
  EXPECT_EQ(mpris_status_word(PlaybackStatus::Paused), "Paused");
  EXPECT_EQ(mpris_status_word(PlaybackStatus::Stopped), "Stopped");
}

TEST(MprisMetadata, CarriesTheSongWithArtistAsAListAndATrackPath) {
  MediaMeta meta{"Song", "Band", "VELMORAN Rock", "https://music.example/c.jpg"};
  auto md = mpris_metadata_for(meta, 7);
  // The number passed in becomes the last element of the path.
  EXPECT_EQ(md.trackid, "/org/velmoran/Radio/track/7");
  EXPECT_EQ(md.title, "Song");
  EXPECT_EQ(md.artist, std::vector<std::string>{"Band"});
  EXPECT_EQ(md.album, "VELMORAN Rock");
  EXPECT_EQ(md.art_url, "https://music.example/c.jpg");
  // A trackid must be a valid object path: no trailing slash, only [A-Za-z0-9_/].
  EXPECT_EQ(md.trackid.find_first_not_of("/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
            std::string::npos);
  // The same song under another number must get another id.
  EXPECT_NE(mpris_metadata_for(meta, 8).trackid, md.trackid);
}

TEST(MprisMetadata, AbsentMembersStayAbsentButAnArtistWithoutTitleIsStillPassed) {
  MediaMeta meta;
  meta.artist = "Band";
  auto md = mpris_metadata_for(meta, 1);
  EXPECT_FALSE(md.title);
  EXPECT_EQ(md.artist, std::vector<std::string>{"Band"});
  EXPECT_FALSE(md.album);
  EXPECT_FALSE(md.art_url);
  // A missing artist gives an empty list, not a list holding one empty string.
  EXPECT_TRUE(mpris_metadata_for(MediaMeta{}, 1).artist.empty());
}

TEST(RemoteCommands, MapToActionWordsAndEverythingElseToNothing) {
  EXPECT_EQ(media_action_for_method("Play"), "play");
  EXPECT_EQ(media_action_for_method("Pause"), "pause");
  EXPECT_EQ(media_action_for_method("PlayPause"), "toggle");
  EXPECT_EQ(media_action_for_method("Next"), "next");
  EXPECT_EQ(media_action_for_method("Previous"), "previous");
  EXPECT_EQ(media_action_for_method("Stop"), "stop");
  // The action word "play" is not itself a method name; only the capitalised "Play" is.
  for (const char* other : {"Seek", "SetPosition", "OpenUri", "play", "Raise", ""})
    EXPECT_FALSE(media_action_for_method(other)) << other;
}

TEST(TrayTooltip, TwoLinesOnlyWhenArtistAndTitleAreBothKnown) {
  struct Case {
    std::optional<std::string> title, artist;
    const char* want;
  };
  const Case cases[] = {
      {"Song", "Band", "VELMORAN Radio\nBand \u2013 Song"},
      {std::nullopt, "Band", "VELMORAN Radio"},
      {"Song", std::nullopt, "VELMORAN Radio"},
      {std::nullopt, std::nullopt, "VELMORAN Radio"},
  };
  for (const auto& c : cases) {
    MediaMeta meta;
    meta.title = c.title;
    meta.artist = c.artist;
    // The album is set in every case to show that it does not reach the tooltip.
    meta.album = "Station";
    EXPECT_EQ(tray_tooltip(meta), c.want);
  }
  // The en dash is U+2013 in UTF-8, surrounded by single spaces.
  EXPECT_EQ(tray_tooltip(MediaMeta{"T", "A", {}, {}}), "VELMORAN Radio\nA \xE2\x80\x93 T");
}

}  // namespace
}  // namespace velmoran
