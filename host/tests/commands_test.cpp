// The page command layer: argument decoding, the ordinary commands, and http_request's hand-over to
// the HTTP client.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "commands.h"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A reply read from either side, so that a wrong side fails the check instead of the test program.
std::string rejection(const Reply& r) { return r ? "(answered)" : r.error(); }
// A rejection becomes a JSON string such as "(rejected: window gone)", so a later is_null() or
// equality check fails with the reason in the output.
json value_of(const Reply& r) { return r ? r.value().value : json("(rejected: " + r.error() + ")"); }

// One accepted call of every command of the table.
const std::map<std::string, json, std::less<>> kAccepted = {
    {"http_request", {{"req", {{"url", "https://radio.example/api/nowplaying"}}}}},
    {"prefs_get", {{"key", "vm_station"}}},
    {"prefs_set", {{"key", "vm_station"}, {"value", "fm-1"}}},
    {"media_set_metadata", {{"meta", {{"title", "T"}}}}},
    {"media_set_state", {{"state", "paused"}}},
    {"notify_song", {{"song", {{"title", "T"}}}}},
    {"sleep_timer_state", {{"state", {{"choice", "15"}, {"ends_at", nullptr}}}}},
    {"alarm_state", {{"state", {{"next_at", nullptr}}}}},
    {"open_main_window", json::object()},
};

// Answers every request from its own thread with a fixed response, and remembers the requests.
struct FakeClient : HttpClient {
  // Guards both vectors while send() grows them. The answering threads don't take it, so a reply
  // may arrive while send() still holds it.
  std::mutex m;
  std::vector<HttpClientRequest> sent;
  std::vector<std::thread> threads;
  // The answering threads read this without the lock, so it must not change once a request has
  // been sent. The capitals in the header name matter: HttpRequestAnswersFromAnotherThread expects
  // the page to get it in lower case.
  HttpClientResponse answer{200, "https://radio.example/api/nowplaying", {{"Content-Type", "application/json"}}, "[1]"};
  // The threads capture this and read answer, so they must end before the members go. Destroying a
  // std::thread that is still joinable would also terminate the test program.
  ~FakeClient() override {
    for (auto& t : threads) t.join();
  }
  // Records the request before its thread starts, so a test that has seen the reply also finds the
  // request in sent. Moving done into the new thread means the reply doesn't run on the caller's
  // stack.
  void send(HttpClientRequest r, Done done) override {
    std::lock_guard lock(m);
    sent.push_back(r);
    threads.emplace_back([this, done = std::move(done)] { done(answer); });
  }
};

// Gives each test a command host over a real preferences store in a fresh temporary folder, the
// fake client and hooks that append what they receive to plain members. Those members have no
// lock: a test reads them after run() has returned the reply, and the hooks of ordinary commands
// have run by then.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/velmoran-commands-XXXXXX";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // folder. TearDown still runs.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    prefs_ = PrefsStore::open(dir_).value();
    http_ = std::make_shared<FakeClient>();
    ShellHooks hooks;
    hooks.set_metadata = [this](const MediaMeta& m) { metas_.push_back(m); };
    hooks.set_state = [this](const std::string& s) { states_.push_back(s); };
    hooks.open_main_window = [this] { ++opened_; };
    hooks.notify_song = [this](const MediaMeta& m) { notified_.push_back(m); };
    hooks.sleep_timer = [this](const SleepTimerState& t) { timers_.push_back(t); };
    hooks.alarm = [this](const AlarmState& a) { alarms_.push_back(a); };
    // The hooks capture this, so the host must not call them after the recording members are gone.
    // TearDown therefore drops the host explicitly, as those members are declared after host_ and
    // would be destroyed before it.
    host_ = std::make_unique<CommandHost>(http_, prefs_, hooks);
  }
  void TearDown() override {
    // The host goes first, so that it is no longer there to use the folder when the folder is
    // removed.
    host_.reset();
    fs::remove_all(dir_);
  }

  // Runs a command and waits for its reply (ordinary commands reply before invoke returns).
  Reply run(const std::string& cmd, const json& args) {
    // The promise and the counter are shared with the callback rather than kept on the stack, so a
    // reply that comes after the timeout below still finds them alive.
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    auto count = std::make_shared<std::atomic<int>>(0);
    host_->invoke(cmd, args, [p, count](Reply r) {
      // Only the first reply fulfils the promise. A second set_value would throw std::future_error
      // inside the callback, whereas the counter lets the check below report the duplicate.
      if (++*count == 1) p->set_value(std::move(r));
    });
    // The limit turns a command that doesn't answer into an ordinary failed reply, "no reply",
    // instead of a hanging test.
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return velmoran::fail("no reply");
    Reply r = f.get();
    EXPECT_EQ(count->load(), 1);
    return r;
  }

  fs::path dir_;
  // Shared with the host, so a test can look at the stored values without going through a command.
  std::shared_ptr<PrefsStore> prefs_;
  std::shared_ptr<FakeClient> http_;
  // Owned here alone. Tests that need other hooks, such as ThrowingHookStillRepliesOnce, build a
  // second host on the same client and store.
  std::unique_ptr<CommandHost> host_;
  std::vector<MediaMeta> metas_;
  std::vector<std::string> states_;
  int opened_ = 0;
  std::vector<MediaMeta> notified_;
  std::vector<SleepTimerState> timers_;
  std::vector<AlarmState> alarms_;
};

// Compares the complete error text for each wrong call, then checks that the cases cover the
// command table and that no rejected call had a side effect.
TEST_F(CommandsTest, ArgumentErrorsNameParameterAndCommand) {
  struct Case {
    const char* cmd;
    json args;
    std::string error;
  };
  // This is 200 arrays inside each other. json::parse accepts it, so the rejection comes from the
  // command's own depth check and not from the JSON parser.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The braces follow nlohmann's rules: a list whose elements are all pairs starting with a string
  // becomes an object, any other list an array. So {{"key", 1}} is a record, while the inner {"k"}
  // is an array of one string and gives "got an array".
  const Case cases[] = {
      {"prefs_get", json::object(), "invalid args `key` for command `prefs_get`: missing field"},
      {"prefs_get", nullptr, "invalid args `key` for command `prefs_get`: missing field"},
      {"prefs_get", {{"key", 1}}, "invalid args `key` for command `prefs_get`: expected a string, got a number"},
      {"prefs_get", {{"key", nullptr}}, "invalid args `key` for command `prefs_get`: expected a string, got null"},
      {"prefs_set", {{"value", "v"}}, "invalid args `key` for command `prefs_set`: missing field"},
      {"prefs_set", {{"key", "k"}}, "invalid args `value` for command `prefs_set`: missing field"},
      {"prefs_set",
       {{"key", "k"}, {"value", 3}},
       "invalid args `value` for command `prefs_set`: expected a string, got a number"},
      {"prefs_set",
       {{"key", {"k"}}, {"value", "v"}},
       "invalid args `key` for command `prefs_set`: expected a string, got an array"},
      {"media_set_metadata", json::object(), "invalid args `meta` for command `media_set_metadata`: missing field"},
      {"media_set_metadata",
       {{"meta", "t"}},
       "invalid args `meta` for command `media_set_metadata`: expected a record, got a string"},
      {"media_set_metadata",
       {{"meta", {{"title", 3}}}},
       "invalid args `meta` for command `media_set_metadata`: field `title`: expected a string, got a number"},
      {"media_set_metadata",
       {{"meta", {{"cover", false}}}},
       "invalid args `meta` for command `media_set_metadata`: field `cover`: expected a string, got a boolean"},
      {"media_set_state", json::object(), "invalid args `state` for command `media_set_state`: missing field"},
      {"media_set_state",
       {{"state", true}},
       "invalid args `state` for command `media_set_state`: expected a string, got a boolean"},
      {"http_request", json::object(), "invalid args `req` for command `http_request`: missing field"},
      {"http_request",
       {{"req", "https://x"}},
       "invalid args `req` for command `http_request`: expected a record, got a string"},
      {"http_request", {{"req", json::object()}}, "invalid args `req` for command `http_request`: missing field `url`"},
      {"http_request",
       {{"req", {{"url", 5}}}},
       "invalid args `req` for command `http_request`: field `url`: expected a string, got a number"},
      {"http_request",
       {{"req", {{"url", "https://x"}, {"method", 1}}}},
       "invalid args `req` for command `http_request`: field `method`: expected a string, got a number"},
      {"http_request",
       {{"req", {{"url", "https://x"}, {"headers", "a: b"}}}},
       "invalid args `req` for command `http_request`: field `headers`: expected a record, got a string"},
      {"http_request",
       {{"req", {{"url", "https://x"}, {"headers", {{"X-N", 1}}}}}},
       "invalid args `req` for command `http_request`: field `headers`: value of `X-N`: expected a string, got a "
       "number"},
      {"http_request",
       {{"req", {{"url", "https://x"}, {"responseType", json::object()}}}},
       "invalid args `req` for command `http_request`: field `responseType`: expected a string, got a record"},
      {"http_request",
       {{"req", {{"url", "https://x"}, {"data", json::parse(deep)}}}},
       "invalid args `req` for command `http_request`: field `data`: nested too deeply"},
      {"notify_song", json::object(), "invalid args `song` for command `notify_song`: missing field"},
      {"notify_song",
       {{"song", {{"title", 1}}}},
       "invalid args `song` for command `notify_song`: field `title`: expected a string, got a number"},
      {"sleep_timer_state", json::object(), "invalid args `state` for command `sleep_timer_state`: missing field"},
      {"sleep_timer_state",
       {{"state", "15"}},
       "invalid args `state` for command `sleep_timer_state`: expected a record, got a string"},
      {"sleep_timer_state",
       {{"state", {{"choice", "45"}}}},
       "invalid args `state` for command `sleep_timer_state`: field `choice`: unknown choice 45"},
      {"sleep_timer_state",
       {{"state", {{"choice", "15"}, {"ends_at", "soon"}}}},
       "invalid args `state` for command `sleep_timer_state`: field `ends_at`: expected a number, got a string"},
      {"alarm_state", json::object(), "invalid args `state` for command `alarm_state`: missing field"},
      {"alarm_state",
       {{"state", json::array()}},
       "invalid args `state` for command `alarm_state`: expected a record, got an array"},
      {"alarm_state",
       {{"state", {{"next_at", "07:00"}}}},
       "invalid args `state` for command `alarm_state`: field `next_at`: expected a number, got a string"},
      {"alarm_state",
       {{"state", {{"next_at", 1}, {"wake", 1}}}},
       "invalid args `state` for command `alarm_state`: field `wake`: expected a boolean, got a number"},
  };
  // The transparent comparison lets contains() take the string_view names of the table without
  // building a std::string.
  std::set<std::string, std::less<>> tried;
  for (const auto& c : cases) {
    const Reply r = run(c.cmd, c.args);
    EXPECT_FALSE(r.ok()) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(rejection(r), c.error);
    tried.insert(c.cmd);
  }
  // Every command of the table that takes arguments has its wrong ones here.
  for (const std::string_view name : command_names()) {
    const auto accepted = kAccepted.find(name);
    // An empty argument record in kAccepted marks a command without arguments, here
    // open_main_window, which can't be given wrong ones. A command that kAccepted lacks is not
    // skipped and still needs a case.
    if (accepted != kAccepted.end() && accepted->second.empty()) continue;
    EXPECT_TRUE(tried.contains(name)) << name << " has no case of wrong arguments";
  }
  // Arguments must be decoded completely before anything happens. The prefs_set case with a valid
  // key and the value 3, for example, must leave the store empty.
  EXPECT_TRUE(http_->sent.empty());
  EXPECT_TRUE(metas_.empty());
  EXPECT_TRUE(states_.empty());
  EXPECT_TRUE(notified_.empty());
  EXPECT_TRUE(timers_.empty());
  EXPECT_TRUE(alarms_.empty());
  EXPECT_TRUE(prefs_->snapshot().empty());
}

// Walks the command table rather than kAccepted, so a command added to the table fails here until
// it has an accepted call.
TEST_F(CommandsTest, EveryCommandOfTheTableAnswersAnAcceptedCall) {
  for (const std::string_view name : command_names()) {
    const auto call = kAccepted.find(name);
    ASSERT_NE(call, kAccepted.end()) << name << " has no accepted call in kAccepted";
    const Reply r = run(call->first, call->second);
    EXPECT_TRUE(r.ok()) << name << ": " << rejection(r);
  }
  // The loop has shown that each table name is in kAccepted; equal sizes then rule out extra names
  // on the kAccepted side.
  EXPECT_EQ(kAccepted.size(), command_names().size()) << "kAccepted names a command the table lacks";
  // Each hook, and the client, must have been reached exactly once: a command wired to the wrong
  // hook would leave one count at 0 and another at 2.
  EXPECT_EQ(http_->sent.size(), 1u);
  EXPECT_EQ(metas_.size(), 1u);
  EXPECT_EQ(states_.size(), 1u);
  EXPECT_EQ(notified_.size(), 1u);
  EXPECT_EQ(timers_.size(), 1u);
  EXPECT_EQ(alarms_.size(), 1u);
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(prefs_->get("vm_station"), "fm-1");
}

TEST_F(CommandsTest, UnknownCommandIsRejected) {
  const Reply r = run("plugin:fs|read_file", {{"path", "/etc/passwd"}});
  EXPECT_FALSE(r.ok());
  // The error repeats the name unchanged, with its colon and bar.
  EXPECT_EQ(rejection(r), "command plugin:fs|read_file not found");
}

TEST_F(CommandsTest, PrefsGetAndSet) {
  Reply r = run("prefs_get", {{"key", "vm_station"}});
  EXPECT_TRUE(r.ok());
  // A key that was never set is answered with null, not with an error.
  EXPECT_TRUE(value_of(r).is_null());
  // The surplus argument extra is ignored rather than rejected.
  r = run("prefs_set", {{"key", "vm_station"}, {"value", "fm-2"}, {"extra", 1}});
  EXPECT_TRUE(r.ok()) << rejection(r);
  EXPECT_TRUE(value_of(r).is_null());
  r = run("prefs_get", {{"key", "vm_station"}});
  EXPECT_EQ(value_of(r), "fm-2");
  // A second store opened on the same folder has to read the value from disk, which shows that
  // prefs_set had written it and not just kept it in memory.
  EXPECT_EQ(PrefsStore::open(dir_).value()->get("vm_station"), "fm-2");
}

TEST_F(CommandsTest, PrefsSetFailureAnswersTheOsTextAndKeepsTheValue) {
  // A folder at this path makes opening it for writing fail with EISDIR, whose system text is the
  // expected "Is a directory". Unlike removed write permission, this also fails for root.
  fs::create_directories(dir_ / "prefs.tmp");  // the temporary file cannot be written
  const Reply r = run("prefs_set", {{"key", "k"}, {"value", "v"}});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(rejection(r), "Is a directory");
  // The page is told about the failed write, yet the new value stays readable in the running
  // store.
  EXPECT_EQ(value_of(run("prefs_get", {{"key", "k"}})), "v");
}

TEST_F(CommandsTest, MetadataIsDecodedAndPassedOn) {
  // A null field and an absent one must both decode to nullopt, shown by artist and album, and the
  // unknown field extra must not cause a rejection.
  const Reply r = run("media_set_metadata",
                      {{"meta", {{"title", "Song"}, {"artist", nullptr}, {"cover", "https://x/c.png"}, {"extra", 1}}}});
  EXPECT_TRUE(r.ok()) << rejection(r);
  EXPECT_TRUE(value_of(r).is_null());
  ASSERT_EQ(metas_.size(), 1u);
  EXPECT_EQ(metas_[0].title, "Song");
  EXPECT_EQ(metas_[0].artist, std::nullopt);
  EXPECT_EQ(metas_[0].album, std::nullopt);
  EXPECT_EQ(metas_[0].cover, "https://x/c.png");
}

TEST_F(CommandsTest, PlayingFollowsTheLastState) {
  // The expected flag changes at every step, starting from false, so a state that wrongly leaves
  // it alone is noticed. "playing" and "buffering" count as playing; "Playing" doesn't, as the
  // comparison is case-sensitive.
  const std::pair<const char*, bool> steps[] = {{"playing", true},   {"paused", false}, {"playing", true},
                                                {"Playing", false},  {"playing", true}, {"none", false},
                                                {"buffering", true}, {"paused", false}};
  EXPECT_FALSE(host_->playing().load());
  for (const auto& [state, playing] : steps) {
    const Reply r = run("media_set_state", {{"state", state}});
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(value_of(r).is_null());
    EXPECT_EQ(host_->playing().load(), playing) << state;
  }
  EXPECT_EQ(states_.size(), std::size(steps));
  // The shell receives the state as the page spelled it, even one that the playing flag doesn't
  // recognise.
  EXPECT_EQ(states_[3], "Playing");
}

TEST_F(CommandsTest, OpenMainWindowCallsTheShell) {
  const Reply r = run("open_main_window", json::object());
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(value_of(r).is_null());
  EXPECT_EQ(opened_, 1);
}

TEST_F(CommandsTest, NotificationAndSleepTimerReachTheShellDecoded) {
  EXPECT_TRUE(run("notify_song", {{"song", {{"title", "T"}, {"artist", "A"}, {"cover", "https://x/c.png"}}}}).ok());
  ASSERT_EQ(notified_.size(), 1u);
  EXPECT_EQ(notified_[0].title, "T");
  EXPECT_EQ(notified_[0].artist, "A");
  EXPECT_EQ(notified_[0].cover, "https://x/c.png");

  // The page sends times as floating-point numbers. 1765843200123 lies below 2^53, so a double
  // holds it exactly and the conversion to whole milliseconds must not lose the last digits.
  EXPECT_TRUE(run("sleep_timer_state", {{"state", {{"choice", "30"}, {"ends_at", 1765843200123.0}}}}).ok());
  EXPECT_TRUE(run("sleep_timer_state", {{"state", {{"choice", "song"}, {"ends_at", nullptr}}}}).ok());
  ASSERT_EQ(timers_.size(), 2u);
  EXPECT_EQ(timers_[0].choice, "30");
  EXPECT_EQ(timers_[0].ends_at_ms, 1765843200123);
  EXPECT_EQ(timers_[1].choice, "song");
  EXPECT_EQ(timers_[1].ends_at_ms, std::nullopt);

  // ringing is left out here and must come through as false, while the null next_at in the next
  // call becomes nullopt.
  EXPECT_TRUE(run("alarm_state", {{"state", {{"next_at", 1799996400000.0}, {"wake", true}}}}).ok());
  EXPECT_TRUE(run("alarm_state", {{"state", {{"next_at", nullptr}, {"wake", false}, {"ringing", true}}}}).ok());
  ASSERT_EQ(alarms_.size(), 2u);
  EXPECT_EQ(alarms_[0].next_at_ms, 1799996400000);
  EXPECT_TRUE(alarms_[0].wake);
  EXPECT_FALSE(alarms_[0].ringing);
  EXPECT_EQ(alarms_[1].next_at_ms, std::nullopt);
  EXPECT_TRUE(alarms_[1].ringing);
}

// Calls invoke directly instead of run(), because it needs the id of the thread on which the reply
// arrives.
TEST_F(CommandsTest, HttpRequestAnswersFromAnotherThread) {
  std::promise<std::thread::id> replied_on;
  auto f = replied_on.get_future();
  Reply reply = fail("no reply");
  host_->invoke(
      "http_request",
      {{"req", {{"url", "https://radio.example/api/nowplaying"}, {"method", "post"}, {"data", {{"b", 1}, {"a", 2}}}}}},
      [&](Reply r) {
        // The reply is stored before the promise is fulfilled, so once the future is ready the
        // test thread can read it without a lock.
        reply = std::move(r);
        replied_on.set_value(std::this_thread::get_id());
      });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
  ASSERT_TRUE(reply.ok()) << rejection(reply);
  // Already page JSON text, written on the client's thread.
  EXPECT_TRUE(value_of(reply).is_null());
  // Both sides are parsed before comparing, so key order and spacing don't matter. The header name
  // has become lower case, and the body text "[1]" is embedded as a JSON array, not as a string.
  EXPECT_EQ(json::parse(reply.value().written),
            json::parse(R"({"status":200,"headers":{"content-type":"application/json"},
                                        "data":[1],"url":"https://radio.example/api/nowplaying"})"));
  ASSERT_EQ(http_->sent.size(), 1u);
  // The page sent "post". The body below has its keys sorted, because nlohmann::json keeps objects
  // in key order: b, a goes out as a, b.
  EXPECT_EQ(http_->sent[0].method, "POST");
  EXPECT_EQ(http_->sent[0].body, R"({"a":2,"b":1})");
}

TEST_F(CommandsTest, InvalidMethodIsRejectedWithoutSending) {
  // A space can't be part of an HTTP method, so "GE T" must be refused before the client sees the
  // request.
  const Reply r = run("http_request", {{"req", {{"url", "https://x.example/"}, {"method", "GE T"}}}});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(rejection(r), "invalid HTTP method");
  EXPECT_TRUE(http_->sent.empty());
}

TEST_F(CommandsTest, ThrowingHookStillRepliesOnce) {
  ShellHooks hooks;
  // The exception must not leave invoke; its what() text becomes the rejection.
  hooks.open_main_window = [] { throw std::runtime_error("window gone"); };
  CommandHost host(http_, prefs_, hooks);
  // A plain counter captured by reference is enough, since an ordinary command replies before
  // invoke returns.
  int replies = 0;
  Reply last = fail("no reply");
  host.invoke("open_main_window", json::object(), [&](Reply r) {
    ++replies;
    last = std::move(r);
  });
  EXPECT_EQ(replies, 1);
  EXPECT_FALSE(last.ok());
  EXPECT_EQ(rejection(last), "window gone");
}

}  // namespace
}  // namespace velmoran
