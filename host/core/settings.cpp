/*
 * Picks the radio, music and site addresses from four sources and remembers where each came from.
 * The two parsers each fill a Given and collect log lines instead of failing; resolve then walks
 * the sources for each address and keeps the first value that check_address accepts. The kKeys
 * table drives parsing, choosing and printing alike. check_radio_api stands apart from this: it
 * asks a base address over HTTP whether the expected kind of server answers there.
 */
#include "settings.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "http_client.h"

namespace velmoran::settings {
namespace {

// Ties one address's option, file key and log name to its slot in Given and in Addresses. The
// loops reach the slots through the member pointers, so another address needs a member in both
// structs and a row in kKeys, but no new branch in the loops.
struct Key {
  const char* option;  // command-line option
  const char* file;    // key in settings.json
  const char* what;    // in log lines
  std::string Given::*field;
  Address Addresses::*address;
};

constexpr Key kKeys[] = {
    {"--radio-api", "radio_api", "radio API address", &Given::radio_api, &Addresses::radio_api},
    {"--music-api", "music_api", "music server address", &Given::music_api, &Addresses::music_api},
    {"--site", "site", "web site address", &Given::site, &Addresses::site},
};

struct ParsedUrl {
  std::string scheme, host;
  bool ok = false;
};

ParsedUrl parse_url(std::string_view url) {
  ParsedUrl p;
  CURLU* u = curl_url();
  if (!u) return p;
  const std::string text(url);
  // The flag lets schemes through that libcurl cannot fetch, so check_address can name the scheme
  // as the reason instead of calling the text no address. A text without a scheme, such as
  // "radio.example.org/api", still fails here and leaves ok false.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) p.scheme = scheme;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) p.host = host;
    curl_free(scheme);
    curl_free(host);
    p.ok = true;
  }
  curl_url_cleanup(u);
  return p;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a non-ASCII byte can have.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

const char* source_name(Source s) {
  switch (s) {
    case Source::Build: return "build settings";
    case Source::SettingsFile: return "settings file";
    case Source::Environment: return "environment";
    case Source::CommandLine: return "command line";
  }
  return "?";
}

// This text is written by hand, not built from kKeys, so a new option has to be added here as
// well.
const char* const kUsage =
    "Usage: velmoran-radio [--radio-api URL] [--music-api URL] [--site URL]\n"
    "  --radio-api URL    the AzuraCast API, e.g. https://radio.example.org/api\n"
    "  --music-api URL    the music server's API, e.g. https://music.example.org/api/v1\n"
    "  --site URL         the web site (legal pages, fallback cover)\n"
    "  --print-settings   print the addresses in use and where each comes from, then exit\n"
    "  --help             print this text and exit\n"
    "The same addresses can be kept in settings.json in the program's config folder\n"
    "(~/.config/com.velmoran.radio/): {\"radio_api\": \"…\", \"music_api\": \"…\", \"site\": \"…\"}.\n"
    "Command line before environment (VELMORAN_RADIO_API_URL, VELMORAN_MUSIC_API_URL,\n"
    "VELMORAN_SITE_URL) before settings file before build settings.\n";

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine c;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      c.help = true;
      continue;
    }
    if (a == "--print-settings") {
      c.print_settings = true;
      continue;
    }
    const Key* key = nullptr;
    std::optional<std::string> value;
    for (const Key& k : kKeys) {
      const std::string_view option = k.option;
      if (a == option) {
        key = &k;
        // Stepping i keeps the outer loop from reading the address as an option of its own. `a`
        // was bound before the step, so the rest of the table is still compared with the option.
        // When the option is the last argument, value stays unset and the missing address is
        // reported below.
        if (i + 1 < args.size()) value = args[++i];
      } else if (a.size() > option.size() && a.compare(0, option.size(), option) == 0 && a[option.size()] == '=') {
        key = &k;
        value = a.substr(option.size() + 1);
      }
    }
    if (!key) {
      c.problems.push_back("[config] unknown option " + a + " ignored");
    } else if (!value) {
      c.problems.push_back(std::string("[config] ") + key->option + " needs an address; ignored");
    } else {
      c.given.*(key->field) = *value;
    }
  }
  return c;
}

Given parse_settings_file(std::string_view text, std::vector<std::string>& problems) {
  Given g;
  // With exceptions off, broken text gives a discarded value, which is not an object, so it ends
  // in the same log line as a valid array or number.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) {
    problems.emplace_back("[config] settings.json is not a JSON object; ignored");
    return g;
  }
  for (const auto& [name, value] : json.items()) {
    const Key* key = nullptr;
    for (const Key& k : kKeys) {
      if (name == k.file) key = &k;
    }
    if (!key) {
      problems.push_back("[config] settings.json: unknown key \"" + name + "\" ignored");
    } else if (!value.is_string()) {
      problems.push_back("[config] settings.json: \"" + name + "\" must be a text; ignored");
    } else {
      g.*(key->field) = value.get<std::string>();
    }
  }
  return g;
}

Result<void> check_address(std::string_view url) {
  if (url.empty()) return fail("it is empty");
  const ParsedUrl p = parse_url(url);
  if (!p.ok) return fail("it is not an address");
  const std::string scheme = lower(p.scheme);
  if (scheme != "http" && scheme != "https") return fail("it is not an http or https address");
  if (p.host.empty()) return fail("it has no host");
  return succeeded();
}

// Trailing dots are dropped first, so "radio.example." counts too. The dot in tld keeps
// "myexample" out, and a text that does not parse is no placeholder.
bool is_placeholder(std::string_view url) {
  const ParsedUrl p = parse_url(url);
  if (!p.ok) return false;
  std::string host = lower(p.host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  constexpr std::string_view tld = ".example";
  return host == "example" ||
         (host.size() > tld.size() && host.compare(host.size() - tld.size(), tld.size(), tld) == 0);
}

bool Addresses::placeholder() const { return is_placeholder(radio_api.url); }

Addresses resolve(const Given& command_line, const Given& environment, const Given& file, const Given& build,
                  std::vector<std::string>& problems) {
  const std::pair<const Given*, Source> order[] = {{&command_line, Source::CommandLine},
                                                   {&environment, Source::Environment},
                                                   {&file, Source::SettingsFile},
                                                   {&build, Source::Build}};
  Addresses out;
  for (const Key& k : kKeys) {
    Address& chosen = out.*(k.address);
    bool found = false;
    for (const auto& [given, source] : order) {
      const std::string& value = given->*(k.field);
      if (value.empty() && source != Source::Build) continue;
      if (const Result<void> usable = check_address(value); !usable) {
        problems.push_back(std::string("[config] ") + k.what + " \"" + value + "\" from the " + source_name(source) +
                           " is not used: " + usable.error());
        continue;
      }
      chosen = {value, source};
      found = true;
      break;
    }
    // Reached only after the build value was refused as well. The url kept here may be empty or
    // malformed, so users of Addresses cannot take it as checked.
    if (!found) chosen = {build.*(k.field), Source::Build};  // the page falls back to its demo data
  }
  return out;
}

std::string to_json(const Addresses& a) {
  nlohmann::json j = nlohmann::json::object();
  for (const Key& k : kKeys) {
    const Address& address = a.*(k.address);
    j[k.file] = {{"url", address.url}, {"from", source_name(address.source)}};
  }
  j["placeholder"] = a.placeholder();
  // Addresses may hold bytes that are not valid UTF-8, at which dump would throw by default; the
  // replace handler writes a replacement character instead.
  return j.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
}

void check_radio_api(HttpClient& client, const std::string& base, std::function<void(Result<void>)> done) {
  HttpClientRequest request;
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  request.url = url + "/status";
  request.headers = {{"Accept", "application/json"}};
  client.send(std::move(request), [done = std::move(done)](const HttpClientResult& r) {
    if (!r.ok()) return done(fail("not reachable: " + r.error()));
    const HttpClientResponse& response = r.value();
    // An HTML error page must not throw inside the client's callback; it becomes a discarded
    // value, fails is_object() and still reaches done.
    const auto json = nlohmann::json::parse(response.body, nullptr, false);
    // Only the presence of "online" counts, so a server that answers false there passes as well.
    if (response.status == 200 && json.is_object() && json.contains("online")) return done(succeeded());
    done(fail("does not answer like an AzuraCast server (GET /status: HTTP " + std::to_string(response.status) +
              (response.status == 200 ? ", no status object)" : ")")));
  });
}

}  // namespace velmoran::settings
