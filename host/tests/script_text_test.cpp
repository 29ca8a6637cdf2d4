/*
 * Sends texts full of quotes, script tags, line separators and control bytes through
 * script_literal and the functions that fill script templates. Each resulting literal is then
 * parsed as JSON and must give back the original text, so both the escaping and the content are
 * checked. The shipped templates are filled as well, and the values are cut out of them by the
 * text around them.
 */
#include "script_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "shell_scripts.h"

using velmoran::fill_script;
using velmoran::script_literal;

namespace {

// Texts a settings file, --site or the environment may hold, each able to end a literal, a comment
// or a script element if it were spliced in raw.
const char* const kHostile[] = {
    "https://example.org/'); alert(1); ('",
    "https://example.org/\"; alert(1); \"",
    "https://example.org/</script><script>alert(1)</script>",
    "https://example.org/\xe2\x80\xa8line\xe2\x80\xa9para",
    "https://example.org/back\\slash\\",
    "https://example.org/*/ alert(1) /*",
    "https://example.org/\nnew\rline\t\x01",
    "'",
    "",
};

// The text between `before` and the next `after` in a filled script.
std::string between(const std::string& text, const std::string& before, const std::string& after) {
  const size_t start = text.find(before);
  EXPECT_NE(start, std::string::npos) << before;
  // EXPECT_NE lets the function go on, so without this return the npos would be used as an offset.
  if (start == std::string::npos) return {};
  const size_t from = start + before.size();
  // If `after` is missing, the count is huge and the rest of the text comes back, which the
  // callers' JSON parse then rejects. Ending at ";\n" works because a line break inside a literal
  // is escaped.
  return text.substr(from, text.find(after, from) - from);
}

TEST(ScriptLiteral, HostileTextStaysOneStringLiteralThatReadsBackUnchanged) {
  for (const char* text : kHostile) {
    const std::string literal = script_literal(text);
    SCOPED_TRACE(literal);
    // One literal in double quotes, nothing inside that could end it or the script around it.
    ASSERT_GE(literal.size(), 2u);
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.back(), '"');
    for (char c : literal.substr(1, literal.size() - 2)) {
      // Plain char may be signed; without the cast, bytes such as 0xe2 could turn negative and be
      // printed wrongly.
      const auto u = static_cast<unsigned char>(c);
      // Plain printable ASCII only, so U+2028 and U+2029, which older JavaScript takes as line
      // ends, must appear as escapes.
      EXPECT_TRUE(u >= 0x20 && u < 0x7f) << "raw byte " << int(u);
      EXPECT_TRUE(c != '\'' && c != '<' && c != '>' && c != '&') << "raw " << c;
    }
    // Every escape used is one JavaScript and JSON read alike.
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), text);
  }
}

TEST(ScriptLiteral, RecordsKeepTheirShape) {
  const nlohmann::json dep = {{"siteUrl", "https://x.example/'</script>"}, {"n", 3}, {"on", true}};
  const std::string literal = script_literal(dep);
  EXPECT_EQ(literal.front(), '{');
  // Compared after parsing, so the order of the keys and the form of the escapes do not matter.
  EXPECT_EQ(nlohmann::json::parse(literal), dep);
}

TEST(FillScript, TheShippedTemplatesTakeHostileAddresses) {
  for (const char* site : kHostile) {
    SCOPED_TRACE(site);
    const std::string bridge = velmoran::bridge_text(velmoran::shell::scripts::kBridge, site);
    EXPECT_EQ(bridge.find("@FALLBACK_COVER@"), std::string::npos);
    const std::string cover = between(bridge, "const FALLBACK_COVER = ", ";\n");
    // Simple appending gives the right address here because no text in kHostile ends in a slash;
    // the slash cases have their own test.
    EXPECT_EQ(nlohmann::json::parse(cover).get<std::string>(), std::string(site) + "/apple-icon.png");

    const nlohmann::json dep = {{"siteUrl", site}};
    const nlohmann::json recovery = {{"reloaded", true}, {"resumePlayback", false}};
    // The site text is passed as the token too, so that the TOKEN constant is tried with the same
    // texts.
    const std::string page =
        velmoran::page_interface_text(velmoran::shell::scripts::kPageInterface, site, recovery, dep);
    // A left-over marker would show as '@'. This holds only while no text in kHostile contains
    // that character.
    EXPECT_EQ(page.find('@'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(between(page, "const TOKEN = ", ";\n")).get<std::string>(), site);
    EXPECT_EQ(nlohmann::json::parse(between(page, "VELMORAN_DEPLOYMENT', { value: Object.freeze(", "), enumerable")),
              dep);
    EXPECT_EQ(nlohmann::json::parse(between(page, "VELMORAN_RECOVERY', { value: Object.freeze(", "), enumerable")),
              recovery);
  }
}

// All slashes at the end are dropped before the icon's name is added, while a path such as /radio
// is kept. An empty address leaves just "/apple-icon.png".
TEST(FillScript, TheFallbackCoverIsTheSitesIconWhateverSlashesEndTheAddress) {
  const struct {
    const char* site;
    const char* cover;
  } cases[] = {
      {"https://x.example", "https://x.example/apple-icon.png"},
      {"https://x.example/", "https://x.example/apple-icon.png"},
      {"https://x.example///", "https://x.example/apple-icon.png"},
      {"https://x.example/radio/", "https://x.example/radio/apple-icon.png"},
      {"", "/apple-icon.png"},
  };
  for (const auto& c : cases) {
    // The marker's single quotes are replaced along with it, as the value brings its own double
    // quotes.
    const std::string bridge = velmoran::bridge_text("const FALLBACK_COVER = '@FALLBACK_COVER@';\n", c.site);
    EXPECT_EQ(nlohmann::json::parse(between(bridge, "const FALLBACK_COVER = ", ";\n")).get<std::string>(), c.cover)
        << c.site;
  }
}

TEST(FillScript, AMissingMarkerIsAnErrorAndEveryMarkerIsFilled) {
  EXPECT_THROW(fill_script("const a = 1;", "'@X@'", "v"), std::logic_error);
  EXPECT_EQ(fill_script("f('@X@', '@X@')", "'@X@'", "'@X@'"), R"(f("\u0027@X@\u0027", "\u0027@X@\u0027"))");
}

}  // namespace
