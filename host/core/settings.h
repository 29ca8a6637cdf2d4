#pragma once
// Where the pages' outside services live: the radio API (AzuraCast), the music server and the web
// site. Each address comes from the first of these that gives a usable value:
//   1. the command line: --radio-api URL, --music-api URL, --site URL (also --name=URL);
//   2. the environment: VELMORAN_RADIO_API_URL, VELMORAN_MUSIC_API_URL, VELMORAN_SITE_URL (tests, demo);
//   3. the settings file settings.json in the per-user config folder:
//      { "radio_api": "https://…/api", "music_api": "https://…/api/v1", "site": "https://…" };
//   4. the build settings (cmake/Deployment.cmake).
// A value that is not an absolute http or https address is reported once and the next source is used.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace velmoran {

class HttpClient;

namespace settings {

enum class Source { Build, SettingsFile, Environment, CommandLine };
const char* source_name(Source s);  // "build settings", "settings file", "environment", "command line"

// The three addresses as one source gives them; an empty text means "not given".
struct Given {
  std::string radio_api, music_api, site;
};

struct Address {
  std::string url;
  Source source = Source::Build;
};

struct Addresses {
  Address radio_api, music_api, site;
  // True while the radio API is a placeholder on the reserved .example domain: the program then
  // has no real broadcaster to talk to (the page shows its demo data, tools/run.sh starts the demo).
  bool placeholder() const;
};

struct CommandLine {
  Given given;
  bool help = false;
  bool print_settings = false;
  std::vector<std::string> problems;  // log lines for unknown or incomplete options
};

// Reads the program's arguments (without the program name).
CommandLine parse_command_line(const std::vector<std::string>& args);

// Reads the settings file's text; problems become log lines and the file's other values still count.
Given parse_settings_file(std::string_view text, std::vector<std::string>& problems);

// Whether `url` is an absolute http or https address with a host, or why not.
Result<void> check_address(std::string_view url);

// True when the address's host is "example" or ends in ".example".
bool is_placeholder(std::string_view url);

// Picks each address from the sources in the order above; every unusable value adds one log line.
Addresses resolve(const Given& command_line, const Given& environment, const Given& file, const Given& build,
                  std::vector<std::string>& problems);

// The addresses as one JSON object: { "radio_api": { "url", "from" }, …, "placeholder": bool }.
std::string to_json(const Addresses& a);

extern const char* const kUsage;

// Asks the radio API whether it is an AzuraCast server (GET <base>/status, which answers
// {"online": true, …}). `done` runs once, on a thread of the client: succeeded when it is, or failed
// with a sentence saying what is wrong ("not reachable: …", "does not answer like an AzuraCast
// server …").
void check_radio_api(HttpClient& client, const std::string& base, std::function<void(Result<void>)> done);

}  // namespace settings
}  // namespace velmoran
