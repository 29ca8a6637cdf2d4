/*
 * Checks how the addresses of the radio API, the music API and the web site are chosen. The
 * command line, the environment, the settings file and the build each supply a Given, and resolve
 * takes every address from the first source whose value is usable, noting which one it was. Bad
 * input does not stop the process: it is skipped and described in a list of problems. A last check
 * asks the radio server for its status through an HttpClient, here replaced by one with canned
 * results.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include "http_client.h"

using namespace velmoran;
using namespace velmoran::settings;

namespace {

// All three hosts end in .example, so addresses taken from here alone count as placeholders.
const Given kBuild{"https://radio.velmoran.example/api", "https://music.velmoran.example/api/v1",
                   "https://www.velmoran.example"};

// The scheme may be in any letter case, and ports and bracketed IPv6 hosts are accepted. Refused
// are other schemes, a missing scheme, an empty host and a space in the host.
TEST(Settings, AddressesAreAbsoluteHttpOrHttps) {
  struct Case {
    const char* url;
    bool good;
  };
  const Case cases[] = {
      {"https://radio.example.org/api", true},
      {"http://127.0.0.1:8080/api", true},
      {"HTTPS://Radio.Example.org", true},
      {"http://[::1]:9000/api", true},
      {"", false},
      {"ftp://radio.example.org/api", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"radio.example.org/api", false},
      {"/api", false},
      {"https://", false},
      {"https://radio example.org/api", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_address(c.url).ok(), c.good) << c.url;
}

// The host's whole last label decides, without regard to case or a final dot. So "example" alone
// matches, while "myexample" does not.
TEST(Settings, PlaceholderIsTheReservedExampleDomain) {
  EXPECT_TRUE(is_placeholder("https://radio.velmoran.example/api"));
  EXPECT_TRUE(is_placeholder("https://RADIO.VELMORAN.EXAMPLE./api"));
  EXPECT_TRUE(is_placeholder("http://example/api"));
  EXPECT_FALSE(is_placeholder("https://radio.example.org/api"));  // a real domain that has "example" in it
  EXPECT_FALSE(is_placeholder("https://myexample/api"));
  EXPECT_FALSE(is_placeholder("http://127.0.0.1:8000/api"));
}

TEST(Settings, CommandLineOptions) {
  // Both forms are covered, "--name value" and "--name=value". "--site=" is complete with an empty
  // value and must not swallow "--bogus", which is therefore reported as unknown.
  auto c = parse_command_line({"--radio-api", "https://r.example.org/api", "--music-api=https://m.example.org/v1",
                               "--site=", "--bogus", "--print-settings"});
  EXPECT_EQ(c.given.radio_api, "https://r.example.org/api");
  EXPECT_EQ(c.given.music_api, "https://m.example.org/v1");
  EXPECT_EQ(c.given.site, "");  // given empty: the next source decides
  EXPECT_TRUE(c.print_settings);
  EXPECT_FALSE(c.help);
  EXPECT_EQ(c.problems, (std::vector<std::string>{"[config] unknown option --bogus ignored"}));

  // An option at the end with no value is reported, and the help flag before it still counts.
  c = parse_command_line({"--help", "--site"});
  EXPECT_TRUE(c.help);
  EXPECT_EQ(c.problems, (std::vector<std::string>{"[config] --site needs an address; ignored"}));
  EXPECT_TRUE(parse_command_line({}).problems.empty());
}

TEST(Settings, SettingsFile) {
  std::vector<std::string> problems;
  // A bad entry costs only itself: the radio address is kept although the two other members are
  // unusable.
  Given g = parse_settings_file(R"({"radio_api": "https://r.example.org/api", "site": 5, "colour": "red"})", problems);
  EXPECT_EQ(g.radio_api, "https://r.example.org/api");
  EXPECT_EQ(g.site, "");
  // The order is part of the comparison. "colour" comes first although the text names "site"
  // before it, which fits the sorted keys of a nlohmann::json object.
  EXPECT_EQ(problems, (std::vector<std::string>{"[config] settings.json: unknown key \"colour\" ignored",
                                                "[config] settings.json: \"site\" must be a text; ignored"}));
  for (const char* bad : {"", "not json", "[\"https://r.example.org\"]", "{\"radio_api\": "}) {
    // Emptied so that each bad text is compared with its own single problem.
    problems.clear();
    g = parse_settings_file(bad, problems);
    EXPECT_EQ(g.radio_api, "") << bad;
    EXPECT_EQ(problems, (std::vector<std::string>{"[config] settings.json is not a JSON object; ignored"})) << bad;
  }
}

TEST(Settings, EachAddressFromTheFirstSourceWithAUsableValue) {
  const Given cli{"ftp://r.cli/api", "", ""};
  const Given env{"", "http://127.0.0.1:9/v1", ""};
  const Given file{"https://r.file.org/api", "https://m.file.org/v1", "site.file.org"};
  std::vector<std::string> problems;
  // For the radio API, the ftp address is refused and reported, the empty environment value is
  // passed over silently, and the file's address wins. For the music API the environment comes
  // before the file. The site in the file has no scheme, so the build's address remains.
  const Addresses a = resolve(cli, env, file, kBuild, problems);
  EXPECT_EQ(a.radio_api.url, "https://r.file.org/api");
  EXPECT_EQ(a.radio_api.source, Source::SettingsFile);
  EXPECT_EQ(a.music_api.url, "http://127.0.0.1:9/v1");
  EXPECT_EQ(a.music_api.source, Source::Environment);
  EXPECT_EQ(a.site.url, kBuild.site);
  EXPECT_EQ(a.site.source, Source::Build);
  // The site is still the build's .example address here, so that one alone does not make the set a
  // placeholder.
  EXPECT_FALSE(a.placeholder());
  EXPECT_EQ(
      problems,
      (std::vector<std::string>{
          "[config] radio API address \"ftp://r.cli/api\" from the command line is not used: it is not an http or "
          "https address",
          "[config] web site address \"site.file.org\" from the settings file is not used: it is not an address"}));

  problems.clear();
  const Addresses built = resolve({}, {}, {}, kBuild, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(built.placeholder());
  EXPECT_EQ(built.radio_api.source, Source::Build);

  // With two usable values, the command line wins over the environment.
  const Addresses over =
      resolve({"https://r.cli.org/api", "", ""}, {"https://r.env.org/api", "", ""}, {}, kBuild, problems);
  EXPECT_EQ(over.radio_api.url, "https://r.cli.org/api");
}

// Answers every request with one canned result, on the caller's thread.
struct CannedClient : HttpClient {
  // A test that sets no result gets a failure, not an empty success.
  HttpClientResult result = fail("nothing canned");
  std::string asked;
  void send(HttpClientRequest r, Done done) override {
    asked = r.url;
    // Called before send returns, so a caller may read what its callback stored right after the
    // call.
    done(result);
  }
};

// Three outcomes are told apart: no connection, an HTTP status other than 200, and a 200 whose
// body is not a status object. An array is valid JSON and still fails.
TEST(Settings, RadioApiCheck) {
  struct Case {
    const char* name;
    bool ok;
    long status;
    const char* body;
    std::string expected;
  };
  const Case cases[] = {
      {"AzuraCast", true, 200, R"({"online":true,"timestamp":1797336000})", ""},
      {"refused", false, 0, "", "not reachable: Couldn't connect to server"},
      {"not found", true, 404, "<html>", "does not answer like an AzuraCast server (GET /status: HTTP 404)"},
      {"other JSON", true, 200, R"([1,2])",
       "does not answer like an AzuraCast server (GET /status: HTTP 200, no status object)"},
      {"a web page", true, 200, "<!doctype html>",
       "does not answer like an AzuraCast server (GET /status: HTTP 200, no status object)"},
  };
  for (const auto& c : cases) {
    CannedClient client;
    if (c.ok) {
      client.result = HttpClientResponse{c.status, "", {}, c.body};
    } else {
      client.result = fail("Couldn't connect to server");
    }
    // No row expects this text, so a callback that never ran cannot pass for success, which is "".
    std::string got = "(no answer)";
    check_radio_api(client, "https://radio.example.org/api/", [&](const Result<void>& r) { got = r ? "" : r.error(); });
    // The base address ends in a slash, yet the request must have just one before "status".
    EXPECT_EQ(client.asked, "https://radio.example.org/api/status") << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
