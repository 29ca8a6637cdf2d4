// The preferences store: file form, loading rules, failures with the OS error text, concurrent writers
// and writers killed in mid-write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "prefs.h"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;

// Reads in binary so that tests can compare exact bytes. A missing file gives an empty string, the
// same as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::shared_ptr<PrefsStore> open_store(const fs::path& dir) {
  auto store = PrefsStore::open(dir);
  EXPECT_TRUE(store) << store.error();
  return store ? store.value() : nullptr;
}

// A write's outcome as one text: "written", or the reason it failed.
std::string outcome(const Result<void>& r) { return r ? "written" : r.error(); }

// Each test gets its own root directory. dir_ is only a path at first: PrefsStore::open, or the
// test itself, has to create it.
class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/velmoran-prefs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // mkdtemp makes a directory that only its owner may enter. When the tests run as root, the
    // child in run_without_write_access changes to another user and still has to reach the files
    // below.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    dir_ = root_ / "config" / "com.velmoran.radio";
  }
  void TearDown() override {
    std::error_code ec;
    // A test that ended early may have left the directory read-only, and then its content could
    // not be removed. The error code keeps a directory that was never made from throwing here.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  fs::path file() const { return dir_ / "prefs.json"; }
  fs::path root_, dir_;
};

TEST_F(PrefsTest, FirstStartCreatesDirectoryAndFileWithOneMember) {
  auto store = open_store(dir_);
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_FALSE(fs::exists(file()));
  for (const char* key : {"vm_device_id", "vm_liked", "vm_eq", "vm_station"}) EXPECT_EQ(store->get(key), std::nullopt);
  EXPECT_EQ(outcome(store->set("vm_station", "fm-1")), "written");
  EXPECT_EQ(slurp(file()), "{\n  \"vm_station\": \"fm-1\"\n}");
  EXPECT_FALSE(fs::exists(dir_ / "prefs.tmp"));
}

TEST_F(PrefsTest, FileFormIsIndentedWithStandardEscaping) {
  const Map map{{"a", "x"}, {"b\"k", "q\"\\\n\t\x01 é"}};
  EXPECT_EQ(PrefsStore::serialise(map), "{\n  \"a\": \"x\",\n  \"b\\\"k\": \"q\\\"\\\\\\n\\t\\u0001 é\"\n}");
}

// The files kept aside in the folder ("prefs.json.broken-..."), with their contents.
Map kept_aside(const fs::path& dir) {
  Map out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("prefs.json.broken-", 0) == 0) out[name] = slurp(e.path());
  }
  return out;
}

TEST_F(PrefsTest, LoadingKeepsEveryTextAndKeepsAsideWhatItCannotRead) {
  enum Aside { kNothing, kCopy, kMoved };
  struct Case {
    const char* name;
    std::string text;
    Map expected;
    Aside aside;
  };
  const Case cases[] = {
      {"two members", R"({"a":"1","b":"2"})", {{"a", "1"}, {"b", "2"}}, kNothing},
      {"white space around", " \n\t{ \"a\" : \"1\" }\r\n ", {{"a", "1"}}, kNothing},
      {"key twice: last wins", R"({"a":"1","a":"2"})", {{"a", "2"}}, kNothing},
      {"empty object", "{}", {}, kNothing},
      {"empty file", "", {}, kNothing},
      {"a number value: only it goes", R"({"a":"1","n":3})", {{"a", "1"}}, kCopy},
      {"a null value", R"({"a":null,"b":"2"})", {{"b", "2"}}, kCopy},
      {"a nested value", R"({"a":{"b":"c"},"d":"e"})", {{"d", "e"}}, kCopy},
      {"a value past the bound",
       R"({"a":")" + std::string(PrefsStore::kMaxValueBytes + 1, 'x') + R"(","b":"2"})",
       {{"b", "2"}},
       kCopy},
      {"text after the object", R"({"a":"1"} x)", {}, kMoved},
      {"two objects", R"({"a":"1"}{"b":"2"})", {}, kMoved},
      {"an array", R"(["a"])", {}, kMoved},
      {"a string", R"("a")", {}, kMoved},
      {"byte order mark", "\xEF\xBB\xBF{\"a\":\"1\"}", {}, kMoved},
      {"not UTF-8", "{\"a\":\"\xFF\"}", {}, kMoved},
      {"comment", "{\"a\":\"1\"} // x", {}, kMoved},
      {"truncated", "{\n  \"a\": \"1\",\n  \"b\": \"2", {}, kMoved},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), {}, kMoved},
      {"larger than the file bound", R"({"a":")" + std::string(PrefsStore::kMaxFileBytes, 'x') + R"("})", {}, kMoved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    spit(file(), c.text);
    EXPECT_EQ(open_store(dir_)->snapshot(), c.expected);
    const Map aside = kept_aside(dir_);
    switch (c.aside) {
      case kNothing:
        EXPECT_TRUE(aside.empty());
        EXPECT_EQ(slurp(file()), c.text) << "file must be left untouched";
        break;
      case kCopy:  // the readable values stay in place, the whole file beside them
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside.begin()->second, c.text);
        EXPECT_EQ(slurp(file()), c.text);
        break;
      case kMoved:  // nothing readable: the file is moved aside, whole
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside.begin()->second, c.text);
        EXPECT_FALSE(fs::exists(file()));
        break;
    }
  }
}

TEST_F(PrefsTest, ABrokenFileSurvivesTheFirstWriteAndEachStartKeepsItsOwnCopy) {
  fs::create_directories(dir_);
  const std::string broken = R"({"vm_device_id":"dev-1","vm_liked":["not","a","text"]})";
  spit(file(), broken);
  {
    auto store = open_store(dir_);
    EXPECT_EQ(store->get("vm_device_id"), "dev-1");
    ASSERT_EQ(outcome(store->set("vm_station", "fm-2")), "written");
  }
  EXPECT_EQ(open_store(dir_)->snapshot(), (Map{{"vm_device_id", "dev-1"}, {"vm_station", "fm-2"}}));
  const Map aside = kept_aside(dir_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside.begin()->second, broken);
  spit(file(), "{");  // broken again: a second copy beside the first, never over it
  open_store(dir_);
  EXPECT_EQ(kept_aside(dir_).size(), 2u);
}

TEST_F(PrefsTest, ValuesPastTheBoundsAreRefusedAndNotStored) {
  auto store = open_store(dir_);
  const std::string big(PrefsStore::kMaxValueBytes + 1, 'v');
  EXPECT_EQ(outcome(store->set("k", big)), "value too large: more than 1048576 bytes");
  EXPECT_EQ(store->get("k"), std::nullopt);
  // Values at the bound are fine until the texts would pass half the file's bound.
  const std::string most(PrefsStore::kMaxValueBytes, 'v');
  EXPECT_EQ(outcome(store->set("a", most)), "written");
  EXPECT_EQ(outcome(store->set("b", most.substr(100))), "written");
  EXPECT_EQ(outcome(store->set("c", most)), "preferences full: more than 2097152 bytes of texts");
  EXPECT_EQ(store->get("c"), std::nullopt);
  EXPECT_EQ(outcome(store->set("a", "small again")), "written");  // what makes room is always taken
  EXPECT_EQ(outcome(store->set("c", most)), "written");
  EXPECT_LE(fs::file_size(file()), PrefsStore::kMaxFileBytes);
  EXPECT_EQ(open_store(dir_)->get("c"), most);
}

TEST_F(PrefsTest, ValuesSurviveARestartUnchanged) {
  const Map values{
      {"quotes", "say \"hi\""},
      {"backslash", "C:\\dir\\"},
      {"lines", "one\ntwo\r\nthree"},
      {"umlauts", "Grüße, Straße"},
      {"emoji", "🎵 ♪"},
      {"empty", ""},
      {"controls", std::string("\x01\x1f\x7f", 3)},
      {"json", R"({"a":[1,"b"]})"},
      {"ключ \"x\"", "значение"},
  };
  {
    auto store = open_store(dir_);
    for (const auto& [k, v] : values) ASSERT_EQ(outcome(store->set(k, v)), "written") << k;
    ASSERT_EQ(outcome(store->set("quotes", "replaced \"again\"")), "written");
  }
  Map expected = values;
  expected["quotes"] = "replaced \"again\"";
  EXPECT_EQ(open_store(dir_)->snapshot(), expected);
  const std::string text = slurp(file());
  EXPECT_EQ(text.find("\"quotes\""), text.rfind("\"quotes\"")) << "a key appears twice in the file";
}

// Runs `body` in a child process that cannot write to `dir` (as root: with the nobody user's
// identity, since root ignores permission bits) and returns what the child wrote to the pipe.
std::string run_without_write_access(const fs::path& dir, const std::function<std::string()>& body) {
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  const bool root = geteuid() == 0;
  // Read and enter rights remain, so the child can still load prefs.json but cannot create or
  // rename anything in the directory.
  if (!root) fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // The group has to change first: once the user is no longer root, setgid would be denied.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const std::string out = body();
    if (write(p[1], out.data(), out.size()) < 0) _exit(4);
    // _exit ends the child without running the exit handlers or flushing the output buffers it
    // copied from the test process.
    _exit(0);
  }
  // While the parent holds its own copy of the write end, the read loop below would never see the
  // end of the data.
  close(p[1]);
  std::string out;
  char buf[512];
  // The pipe is emptied before waitpid, because a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!root) fs::permissions(dir, fs::perms::owner_all);
  // A crash or one of the exit codes 3 and 4 adds a prefix, so the caller's comparison fails and
  // shows the reason.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed: " + out;
}

TEST_F(PrefsTest, ReadOnlyDirectoryFailsWithOsTextAndKeepsValueForTheRun) {
  ASSERT_EQ(outcome(open_store(dir_)->set("vm_eq", "old")), "written");
  const std::string result = run_without_write_access(dir_, [&] {
    auto store = open_store(dir_);
    const std::string written = outcome(store->set("vm_eq", "new"));
    return written + "|" + store->get("vm_eq").value_or("<null>") + "|" +
           open_store(dir_)->get("vm_eq").value_or("<null>");
  });
  EXPECT_EQ(result, "Permission denied|new|old");
  EXPECT_EQ(open_store(dir_)->get("vm_eq"), "old");
}

TEST_F(PrefsTest, FailedRenameLeavesTheOldFile) {
  auto store = open_store(dir_);
  // A non-empty directory where the file should be: the write of prefs.tmp works, the rename fails.
  fs::create_directories(file() / "sub");
  EXPECT_EQ(outcome(store->set("k", "v")), "Is a directory");
  EXPECT_EQ(store->get("k"), "v");
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(slurp(dir_ / "prefs.tmp"), "{\n  \"k\": \"v\"\n}");
  // prefs.tmp unwritable (a directory): the write fails, the rename is not tried.
  fs::remove_all(file());
  ASSERT_EQ(outcome(store->set("k", "v1")), "written");
  fs::create_directories(dir_ / "prefs.tmp");
  EXPECT_EQ(outcome(store->set("k", "v2")), "Is a directory");
  EXPECT_EQ(store->get("k"), "v2");
  EXPECT_EQ(open_store(dir_)->get("k"), "v1");
}

TEST_F(PrefsTest, APlantedTemporaryLinkDoesNotRedirectTheWrite) {
  auto store = open_store(dir_);
  const fs::path outside = root_ / "outside.txt";
  const fs::path missing = root_ / "created-by-the-link";
  for (const fs::path& target : {outside, missing}) {
    SCOPED_TRACE(target);
    spit(outside, "not yours");
    fs::remove(dir_ / "prefs.tmp");
    fs::create_symlink(target, dir_ / "prefs.tmp");
    EXPECT_EQ(outcome(store->set("k", target.filename().string())), "written");
    EXPECT_EQ(slurp(outside), "not yours");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(open_store(dir_)->get("k"), target.filename().string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "prefs.tmp")));
  }
}

TEST_F(PrefsTest, DirectoryThatCannotBeCreatedFailsTheStart) {
  fs::create_directories(root_);
  spit(root_ / "plain-file", "x");
  // Below a plain file, and a plain file where the directory should be.
  for (const fs::path& dir : {root_ / "plain-file" / "com.velmoran.radio", root_ / "plain-file"}) {
    const auto store = PrefsStore::open(dir);
    ASSERT_FALSE(store) << dir;
    EXPECT_EQ(store.error(), "cannot create " + dir.string() + ": Not a directory");
    EXPECT_EQ(store.code(), ENOTDIR);
  }
}

TEST_F(PrefsTest, ConcurrentWritersLeaveAFileThatMatchesMemory) {
  auto store = open_store(dir_);
  std::vector<std::thread> threads;
  threads.reserve(6);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i)
        EXPECT_EQ(outcome(store->set("key" + std::to_string(t), std::to_string(i))), "written");
    });
  }
  for (auto& th : threads) th.join();
  const auto on_disk = PrefsStore::parse(slurp(file()));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(*on_disk, store->snapshot());
  EXPECT_EQ(on_disk->size(), 6u);
  for (const auto& [k, v] : *on_disk) EXPECT_EQ(v, "39") << k;
}

// The caller never waits on the disk: while a write is held up, changes are stored and readable at
// once, and they reach the file together in the next write, newest value last.
TEST_F(PrefsTest, ChangesDuringAWriteAreCoalescedAndTheLastValueWins) {
  auto store = open_store(dir_);
  std::mutex m;
  std::condition_variable cv;
  bool writing = false, release = false;
  int writes = 0;
  store->before_write_for_test = [&] {
    std::unique_lock lock(m);
    ++writes;
    writing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::vector<std::string> results;
  std::mutex results_m;
  auto record = [&](const Result<void>& r) {
    std::lock_guard lock(results_m);
    results.push_back(outcome(r));
  };
  store->set_async("vm_eq", "0", record);
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return writing; });
  }
  // The first write is under way and stuck; a drag goes on meanwhile.
  for (int db = 1; db <= 12; ++db) store->set_async("vm_eq", std::to_string(db), record);
  store->set_async("vm_station", "3", record);
  EXPECT_EQ(store->get("vm_eq"), "12");
  EXPECT_FALSE(fs::exists(file()));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  store->flush();
  EXPECT_EQ(slurp(file()), "{\n  \"vm_eq\": \"12\",\n  \"vm_station\": \"3\"\n}");
  EXPECT_EQ(writes, 2) << "the changes made during the first write went into one more write";
  std::lock_guard lock(results_m);
  EXPECT_EQ(results, std::vector<std::string>(14, "written"));
}

// The store goes away at quit with a change not yet written: it is written before the store ends.
TEST_F(PrefsTest, ChangesStillDueAreWrittenWhenTheStoreCloses) {
  {
    auto store = open_store(dir_);
    for (int i = 0; i < 50; ++i) store->set_async("n", std::to_string(i), nullptr);
  }
  EXPECT_EQ(open_store(dir_)->get("n"), "49");
}

// A writer killed at random moments never leaves a broken file: prefs.json always holds the whole
// old map or the whole new one.
TEST_F(PrefsTest, KilledWriterLeavesOldOrNewFile) {
  const std::string blob(std::size_t{64} * 1024, 'x');
  ASSERT_EQ(outcome(open_store(dir_)->set("blob", blob)), "written");
  ASSERT_EQ(outcome(open_store(dir_)->set("n", "0")), "written");
  std::mt19937 rng(20261215);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a fixed seed, so that a failure repeats
  long last = 0;
  int torn = 0;
  for (int round = 0; round < 300; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      auto store = open_store(dir_);
      long n = std::stol(store->get("n").value_or("0"));
      // Ready once one write is whole, so that every round makes progress however slow the disk
      // (or a sanitizer build) is; the kill then lands anywhere in the writes that follow.
      (void)store->set("n", std::to_string(++n));
      if (write(ready[1], "r", 1) != 1) _exit(2);
      for (;;) (void)store->set("n", std::to_string(++n));
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(rng));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    const auto map = PrefsStore::parse(slurp(file()));
    if (!map || map->size() != 2 || map->at("blob") != blob) {
      ++torn;
      continue;
    }
    const long n = std::stol(map->at("n"));
    EXPECT_GE(n, last) << "round " << round;
    last = n;
  }
  EXPECT_EQ(torn, 0);
  EXPECT_GT(last, 0) << "the writer never got to write";
}

}  // namespace
}  // namespace velmoran
