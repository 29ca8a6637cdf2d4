/*
 * Feeds whole lines to a StderrFilter and compares everything that comes out with the expected
 * list, so both what is dropped and the order of what stays are checked.
 */
#include "stderr_filter.h"

#include <gtest/gtest.h>

namespace velmoran {
namespace {

// Each call starts a new filter, so what was already said once does not carry over. The lines from
// finish() are added last, so one still held back at the end counts too.
std::vector<std::string> through(std::initializer_list<std::string_view> lines) {
  StderrFilter filter;
  std::vector<std::string> out;
  for (auto line : lines) {
    for (auto& l : filter.take(line)) out.push_back(l);
  }
  for (auto& l : filter.finish()) out.push_back(l);
  return out;
}

TEST(StderrFilter, OwnAndUnknownLinesPassAsTheyAre) {
  EXPECT_EQ(
      through({"[tray] icon shown", "", "(process:1): Gtk-CRITICAL **: something new", "plain", ""}),
      (std::vector<std::string>{"[tray] icon shown", "", "(process:1): Gtk-CRITICAL **: something new", "plain", ""}));
}

TEST(StderrFilter, KnownNoiseIsSaidOnceInOurWords) {
  const std::string bus =
      "** (WebKitWebProcess:27344): WARNING **: 14:54:24.790: Unable to connect to D-Bus session bus: Unknown or "
      "unsupported transport “disabled” for address “disabled:”";
  const auto out =
      through({bus, "[RadioPlayer] Playing", bus, "ALSA lib confmisc.c:855:(parse_card) cannot find card '0'",
               "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default",
               "AL lib: (EE) ALCplaybackAlsa_open: Could not open playback device 'default'", bus});
  // Seven lines go in and three come out: the bus line is replaced the first time and dropped
  // twice, and the three sound lines share one replacement.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].rfind("[shell] WebKit's own media player stays off the session bus", 0), 0u) << out[0];
  EXPECT_EQ(out[1], "[RadioPlayer] Playing");
  EXPECT_EQ(out[2].rfind("[audio] no sound server and no sound card answered", 0), 0u) << out[2];
}

TEST(StderrFilter, NoiseTheProgramSaysItselfGoesWithTheEmptyLineBeforeIt) {
  // The empty line goes only because noise follows it; in the first test an empty line before an
  // unknown message stays.
  EXPECT_EQ(
      through({"",
               "(velmoran-radio:5): Gtk-WARNING **: 10:00:00.000: Calling "
               "org.freedesktop.portal.Inhibit.Inhibit failed: GDBus.Error:org.freedesktop.DBus.Error."
               "UnknownMethod: No such interface",
               "[power] the desktop keeps no idle inhibitor: it may suspend while the radio plays"}),
      (std::vector<std::string>{"[power] the desktop keeps no idle inhibitor: it may suspend while the radio plays"}));
}

}  // namespace
}  // namespace velmoran
