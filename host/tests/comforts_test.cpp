// The host's side of the sleep timer (the tray's line) and of song notifications (their texts).
#include <gtest/gtest.h>

#include "radio_alarm.h"
#include "sleep_timer.h"
#include "song_notification.h"

namespace velmoran {
namespace {

// The clock text is passed in ready-made, so the expected lines do not depend on the machine's
// time zone. "off" gives no line even with a time left over, "song" ignores the clock, and a timed
// choice without an end time only says that the timer is on.
TEST(SleepTimerLine, SaysWhenPlaybackStops) {
  struct Case {
    SleepTimerState state;
    std::string clock, line;
  };
  const Case cases[] = {
      {{"off", std::nullopt}, "", ""},
      {{"off", 5}, "23:45", ""},
      {{"30", 1765843200000}, "23:45", "Schlaf-Timer: stoppt um 23:45"},
      {{"song", std::nullopt}, "", "Schlaf-Timer: stoppt nach diesem Song"},
      {{"song", 1765843200000}, "23:45", "Schlaf-Timer: stoppt nach diesem Song"},
      {{"15", std::nullopt}, "", "Schlaf-Timer: an"},
  };
  for (const auto& c : cases) EXPECT_EQ(sleep_timer_line(c.state, c.clock), c.line) << c.state.choice;
  EXPECT_EQ(with_sleep_timer_line("VELMORAN Radio\nA – T", "Schlaf-Timer: an"),
            "VELMORAN Radio\nA – T\nSchlaf-Timer: an");
  // An empty line must not leave a newline at the end of the tooltip text.
  EXPECT_EQ(with_sleep_timer_line("VELMORAN Radio", ""), "VELMORAN Radio");
}

// Day 0 reads "heute" and day 1 "morgen"; further ahead the weekday is named, with 5 as Fr and 7
// as So. Weekday 0 has no name, so only the time remains. An empty clock gives no line, but a
// ringing alarm is announced even without a time.
TEST(AlarmLine, SaysWhenTheAlarmGoesOff) {
  struct Case {
    AlarmState state;
    int days_ahead, weekday;
    std::string clock, line;
  };
  const Case cases[] = {
      {{std::nullopt, false, false}, 0, 1, "07:00", ""},
      {{1799996400000, true, false}, 0, 1, "07:00", "Wecker: heute 07:00"},
      {{1799996400000, false, false}, 1, 2, "07:00", "Wecker: morgen 07:00"},
      {{1799996400000, false, false}, 4, 5, "06:30", "Wecker: Fr 06:30"},
      {{1799996400000, false, false}, 6, 7, "06:30", "Wecker: So 06:30"},
      {{1799996400000, false, false}, 3, 0, "06:30", "Wecker: 06:30"},
      {{1799996400000, false, false}, 3, 2, "", ""},
      {{std::nullopt, true, true}, 0, 1, "", "Wecker klingelt"},
  };
  for (const auto& c : cases) EXPECT_EQ(alarm_line(c.state, c.days_ahead, c.weekday, c.clock), c.line) << c.line;
}

TEST(SleepTimerChoices, OnlyTheOffersCount) {
  for (const char* c : {"off", "15", "30", "60", "90", "song"}) EXPECT_TRUE(is_sleep_choice(c)) << c;
  // The match is exact: another number, a capital letter, a trailing space or a newline is enough
  // to be refused.
  for (const char* c : {"", "0", "45", "Song", "15 ", "off\n"}) EXPECT_FALSE(is_sleep_choice(c)) << c;
}

// The summary stays as written while the body is escaped, because notification servers may read
// markup in the body: "Tom & Jerry <b>" must arrive as text. A missing or empty title falls back
// to the station's name, and a missing artist gives an empty body. Covers with http or https pass,
// a loopback address included; file: and app: addresses are dropped.
TEST(SongNotification, TitleAsSummaryArtistEscapedAndOnlyWebCovers) {
  struct Case {
    MediaMeta song;
    SongNotification expected;
  };
  const Case cases[] = {
      {{"Song", "Artist", std::nullopt, "https://m.example/c.jpg"}, {"Song", "Artist", "https://m.example/c.jpg"}},
      {{"Rock & Roll <Live>", "Tom & Jerry <b>", std::nullopt, std::nullopt},
       {"Rock & Roll <Live>", "Tom &amp; Jerry &lt;b&gt;", ""}},
      {{std::nullopt, "Artist", std::nullopt, "http://127.0.0.1:9/c.png"},
       {"VELMORAN Radio", "Artist", "http://127.0.0.1:9/c.png"}},
      {{"", std::nullopt, std::nullopt, "file:///etc/passwd"}, {"VELMORAN Radio", "", ""}},
      {{"Song", std::nullopt, std::nullopt, "app://localhost/assets/icon.webp"}, {"Song", "", ""}},
  };
  for (const auto& c : cases) {
    const SongNotification n = song_notification_for(c.song);
    EXPECT_EQ(n.summary, c.expected.summary);
    EXPECT_EQ(n.body, c.expected.body);
    EXPECT_EQ(n.cover, c.expected.cover);
  }
}

}  // namespace
}  // namespace velmoran
