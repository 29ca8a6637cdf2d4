// The page-message protocol: which records count as a command or an event of the view they came
// from, and what the refused ones answer.
#include <gtest/gtest.h>

#include "page_messages.h"

namespace velmoran {
namespace {

using json = nlohmann::json;
using Kind = PageMessage::Kind;

// Each row holds one message and what decoding it must give. Two answers are kept apart: Refused
// when the token is absent, wrong or not text, or the message is no record at all, and Malformed
// when the token matches but the kind or the name is unusable.
TEST(PageMessages, DecodesOnlyWellFormedMessagesWithTheViewsOwnToken) {
  // Both tokens come from the same generator, so the mini one is well formed and still refused for
  // main. They must differ, or the row with the other view's token would decode as a command.
  const std::string main = new_page_token(), mini = new_page_token();
  ASSERT_NE(main, mini);
  // The rows with a wrong length build on this size: substr(0, 47) drops exactly one character and
  // main + "0" makes 49, so a comparison of just the common prefix would be caught.
  ASSERT_EQ(main.size(), 48u);
  struct Case {
    const char* name;
    json message;
    Kind kind;
    std::string decoded;  // name, or the error text
    json body;
  };
  const Case cases[] = {
      {"command",
       {{"token", main}, {"kind", "invoke"}, {"command", "prefs_get"}, {"args", {{"key", "k"}}}},
       Kind::Invoke,
       "prefs_get",
       {{"key", "k"}}},
      {"command without args",
       {{"token", main}, {"kind", "invoke"}, {"command", "x"}},
       Kind::Invoke,
       "x",
       json::object()},
      {"event",
       {{"token", main}, {"kind", "emit"}, {"event", "mini-state"}, {"payload", {1, 2}}},
       Kind::Emit,
       "mini-state",
       {1, 2}},
      {"event without payload", {{"token", main}, {"kind", "emit"}, {"event", "e"}}, Kind::Emit, "e", nullptr},
      {"the other view's token",
       {{"token", mini}, {"kind", "invoke"}, {"command", "prefs_get"}},
       Kind::Refused,
       "message refused",
       nullptr},
      {"no token", {{"kind", "invoke"}, {"command", "prefs_get"}}, Kind::Refused, "message refused", nullptr},
      {"token cut short",
       {{"token", main.substr(0, 47)}, {"kind", "invoke"}, {"command", "x"}},
       Kind::Refused,
       "message refused",
       nullptr},
      {"token too long",
       {{"token", main + "0"}, {"kind", "invoke"}, {"command", "x"}},
       Kind::Refused,
       "message refused",
       nullptr},
      {"token not text",
       {{"token", 7}, {"kind", "invoke"}, {"command", "x"}},
       Kind::Refused,
       "message refused",
       nullptr},
      {"not a record", "prefs_get", Kind::Refused, "message refused", nullptr},
      {"unknown kind",
       {{"token", main}, {"kind", "call"}, {"command", "x"}},
       Kind::Malformed,
       "malformed message to the host",
       nullptr},
      {"command name not text",
       {{"token", main}, {"kind", "invoke"}, {"command", 3}},
       Kind::Malformed,
       "malformed message to the host",
       nullptr},
      {"event without a name",
       {{"token", main}, {"kind", "emit"}, {"command", "x"}},
       Kind::Malformed,
       "malformed message to the host",
       nullptr},
      {"kind not text",
       {{"token", main}, {"kind", 1}, {"command", "x"}},
       Kind::Malformed,
       "malformed message to the host",
       nullptr},
      {"kind a record",
       {{"token", main}, {"kind", {{"emit", true}}}, {"event", "e"}},
       Kind::Malformed,
       "malformed message to the host",
       nullptr},
      {"event name not text",
       {{"token", main}, {"kind", "emit"}, {"event", {"e"}}},
       Kind::Malformed,
       "malformed message to the host",
       nullptr},
      // The arguments go to the command as they are; the command refuses what it cannot use.
      {"args not a record", {{"token", main}, {"kind", "invoke"}, {"command", "x"}, {"args", 5}}, Kind::Invoke, "x", 5},
  };
  for (const auto& c : cases) {
    const PageMessage m = decode_page_message(c.message, main);
    EXPECT_EQ(m.kind, c.kind) << c.name;
    // One column serves both outcomes: an accepted message is compared by its name, any other by
    // its error text.
    EXPECT_EQ(m.kind == Kind::Invoke || m.kind == Kind::Emit ? m.name : m.error, c.decoded) << c.name;
    // The defaults differ by kind: a command without args gets an empty object, an event without
    // payload gets null. Refused and malformed messages leave the body null, so nothing of their
    // content gets through.
    EXPECT_EQ(m.body, c.body) << c.name;
  }
  // A view without a token accepts nothing.
  EXPECT_EQ(decode_page_message({{"token", ""}, {"kind", "invoke"}, {"command", "x"}}, "").kind, Kind::Refused);
}

TEST(PageMessages, ReadsThePostedTextAndRefusesWhatIsNotARecord) {
  const std::string token = new_page_token();
  // The token is put between the quotes without escaping, which works as long as it has no
  // character that JSON would escape.
  const std::string invoke = R"({"token":")" + token + R"(","kind":"invoke","command":"prefs_get","args":{"key":"k"}})";
  const PageMessage read = read_page_message(invoke, token);
  EXPECT_EQ(read.kind, Kind::Invoke);
  EXPECT_EQ(read.name, "prefs_get");
  EXPECT_EQ(read.body, json({{"key", "k"}}));
  // Text that does not parse gets the same answer as JSON that is no object, such as [1,2] or
  // null. The last text holds the byte 0xff, which is not valid UTF-8.
  for (const char* text : {"", "not json", "[1,2]", "\"text\"", "null", "{\"token\":", "{\"kind\":\"\xff\"}"}) {
    const PageMessage m = read_page_message(text, token);
    EXPECT_EQ(m.kind, Kind::Refused) << text;
    EXPECT_EQ(m.error, "message refused") << text;
  }
}

TEST(PageMessages, ValuesReachThePageAsAsciiJsonWhateverTheirBytes) {
  const struct {
    json value;
    std::string text;
  } cases[] = {
      {nullptr, "null"},
      {{{"a", 1}}, R"({"a":1})"},
      {"K\u00f6ln \u2013 \U0001F600", R"("K\u00f6ln \u2013 \ud83d\ude00")"},
      {std::string("bad \xff byte"), R"("bad \ufffd byte")"},
      {"</script>", R"("</script>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_json(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace velmoran
