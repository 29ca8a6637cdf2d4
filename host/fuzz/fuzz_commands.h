// One fuzz round for the page command layer: arbitrary bytes become a command name and argument
// record (and, for http_request, the answer of an in-memory HTTP client, which also checks that
// every request carries its size bound and deadline). Used by the libFuzzer
// target and by the seeded random-input test of the normal suite.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "commands.h"
#include "http_request.h"
#include "page_messages.h"
#include "prefs.h"

namespace velmoran::fuzz {

// Answers every request at once with a response made from the input bytes. No network.
struct EchoClient : HttpClient {
  std::string_view bytes;
  void send(HttpClientRequest request, Done done) override {
    // Every request the page makes carries the bounds of what it asks for.
    if (request.max_body_bytes == 0 || request.max_body_bytes > kMaxPictureBytes) std::abort();
    if (request.total_timeout.count() <= 0) std::abort();
    if (bytes.empty() || bytes[0] % 5 == 0) return done(fail("fuzz: no connection"));
    HttpClientResponse r;
    r.status = 100 + static_cast<unsigned char>(bytes[0]) * 2;
    r.url = request.url;
    // Header names and values cut from the input, bytes as they come.
    for (std::size_t i = 1; i + 8 <= bytes.size() && r.headers.size() < 4; i += 8) {
      r.headers.emplace_back(std::string(bytes.substr(i, 3)), std::string(bytes.substr(i + 3, 5)));
    }
    r.body = std::string(bytes);
    done(std::move(r));
  }
};

struct Env {
  std::filesystem::path dir;
  std::shared_ptr<EchoClient> http = std::make_shared<EchoClient>();
  std::shared_ptr<PrefsStore> prefs;
  std::unique_ptr<CommandHost> host;

  Env() {
    char tmpl[] = "/tmp/velmoran-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    // prefs.tmp is a directory, so every write fails at once: the fuzz run never touches the disk
    // beyond this and the map is still updated as in a real run.
    std::filesystem::create_directories(dir / "prefs.tmp");
    reset();
  }
  ~Env() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void reset() {
    prefs = PrefsStore::open(dir).value();
    ShellHooks hooks;
    hooks.set_metadata = [](const MediaMeta& m) {
      for (const auto* f : {&m.title, &m.artist, &m.album, &m.cover}) {
        if (f->has_value() && (*f)->size() > (1u << 30)) std::abort();
      }
    };
    hooks.set_state = [](const std::string&) {};
    hooks.open_main_window = [] {};
    host = std::make_unique<CommandHost>(http, prefs, hooks);
  }
};

// The command an input runs, chosen by its first byte: each of the table, then two it lacks. A seed
// of host/fuzz/corpus/ starts with the byte of its command.
inline const std::vector<std::string>& fuzz_commands() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out(command_names().begin(), command_names().end());
    out.emplace_back("nope");
    out.emplace_back("");
    return out;
  }();
  return names;
}
inline const std::string& command_for(std::uint8_t first) { return fuzz_commands()[first % fuzz_commands().size()]; }

// Runs one input. Aborts (a crash for the fuzzer, a failure for the test) when a reply is missing,
// doubled, or cannot be serialised for the page.
inline void run_one(Env& env, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string& command = command_for(data[0]);
  const std::string_view rest = all.substr(1);

  // The pure decoders on raw bytes.
  nlohmann::json body = decode_body(rest, data[0] & 0x80);
  (void)body.dump();
  (void)PrefsStore::parse(std::string(rest));
  nlohmann::json text = utf8_lossy(rest);
  (void)text.dump();
  const PageMessage message = read_page_message(rest, "token");
  (void)page_json(message.body);
  (void)page_json(std::string(rest));

  // The argument record: the bytes as JSON when they are JSON, otherwise placed into a record.
  nlohmann::json args = nlohmann::json::parse(rest, nullptr, false);
  if (args.is_discarded()) {
    const std::string s = utf8_lossy(rest);
    switch (data[0] >> 5) {
      case 0: args = {{"req", {{"url", s}}}}; break;
      case 1: args = {{"req", {{"url", "http://127.0.0.1/"}, {"method", s}, {"data", s}}}}; break;
      case 2: args = {{"key", s}, {"value", s}}; break;
      case 3: args = {{"meta", {{"title", s}, {"cover", nullptr}}}}; break;
      case 4: args = {{"state", s}}; break;
      case 5: args = {{"req", {{"url", "http://x/"}, {"headers", {{s, s}}}, {"responseType", "blob"}}}}; break;
      default: args = s; break;
    }
  }

  env.http->bytes = rest;
  std::atomic<int> replies = 0;
  env.host->invoke(command, args, [&replies](Reply r) {
    ++replies;
    if (!r) {
      if (r.error().empty()) std::abort();
      return;
    }
    (void)r.value().value.dump();
    // An answer written for the page off the main thread is one JSON value the page can read.
    const std::string& written = r.value().written;
    if (!written.empty() && nlohmann::json::parse(written, nullptr, false).is_discarded()) std::abort();
  });
  env.prefs->flush();  // prefs_set answers from the store's writer once its write has ended
  if (replies != 1) std::abort();
  if (env.prefs->snapshot().size() > 2000) env.reset();
}

}  // namespace velmoran::fuzz
