// Facts the host and the page share have one source each; the build carries them across
// languages (cmake/PageFacts.cmake, cmake/Deployment.cmake). These tests hold the generated
// copies to their sources, and keep the facts from being written down a second time.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "deployment.h"
#include "page_facts.h"
#include "sleep_timer.h"
#include "test_files.h"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
const fs::path kRoot = VELMORAN_SOURCE_DIR;

// Returns the first capture group of the first match in a file under kRoot, so the pattern needs a
// group. Without a match it returns a text naming the file, which the comparisons below then show
// as the mismatch.
std::string first_group(const std::string& rel, const std::string& pattern) {
  std::smatch m;
  // Named because the match results keep iterators into this string, which must outlive them.
  const std::string text = test_files::read_file(kRoot / rel);
  if (!std::regex_search(text, m, std::regex(pattern))) return "(no match in " + rel + ")";
  return m[1].str();
}

TEST(PageFacts, GeneratedCopiesMatchTheirSources) {
  EXPECT_EQ(page::kBrandRed, first_group("www/styles.css", R"(--brand-red: (#[0-9a-fA-F]{6});)"));

  // The page's list is read in two steps: the first pattern captures what stands between the
  // brackets, line breaks included, and the second picks out each quoted item, so '15', '30' gives
  // 15 and 30. The no-match text holds no quotes and would leave the list empty.
  std::vector<std::string> choices;
  const std::string list =
      first_group("www/js/SleepTimer.js", R"(const SLEEP_CHOICES = Object\.freeze\(\[([^\]]*)\]\))");
  const std::regex item("'([^']*)'");
  for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it) choices.push_back((*it)[1].str());
  EXPECT_EQ(choices, std::vector<std::string>(std::begin(page::kSleepChoices), std::end(page::kSleepChoices)));
  // Stops two empty lists from passing as equal; a new choice has to be counted here too.
  EXPECT_EQ(choices.size(), 6U);

  // The raw string needs its own delimiter, since the pattern itself contains )".
  const std::string app_id = first_group("cmake/Deployment.cmake", R"re(set\(VELMORAN_APP_ID "([^"]*)")re");
  EXPECT_EQ(deployment::kAppId, app_id) << "a build configured with -DVELMORAN_APP_ID differs on purpose";
}

// Compares pairs in order, so reordering the choices fails here as well as a changed label.
TEST(PageFacts, TheTrayMenuNamesEachChoice) {
  const std::vector<std::pair<std::string, std::string>> want = {{"off", "Aus"},       {"15", "15 Minuten"},
                                                                 {"30", "30 Minuten"}, {"60", "60 Minuten"},
                                                                 {"90", "90 Minuten"}, {"song", "Nach diesem Song"}};
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto choice : page::kSleepChoices) got.emplace_back(choice, sleep_choice_label(choice));
  EXPECT_EQ(got, want);
}

// Each fact written out in full, the one file that may hold it, and where else it must not appear.
TEST(PageFacts, EachIsWrittenDownOnce) {
  struct Fact {
    std::string text;
    // Relative to kRoot with forward slashes, to equal the paths collected in holders; empty means
    // that none of the searched places may hold the text.
    std::string source;
    std::vector<std::string> elsewhere;  // folders, searched through
  };
  const std::vector<std::string> host = {"host/app", "host/core", "host/shell"};
  const std::vector<Fact> facts = {
      {"#d4202e", "www/styles.css", {"host/app", "host/core", "host/shell", "www/js", "www/styles.css"}},
      {"'15', '30', '60', '90'", "www/js/SleepTimer.js", {"www/js"}},
      {R"("15", "30", "60", "90")", "", host},
      {"https://radio.velmoran.example", "www/js/Config.js", {"www/js", "host/core", "host/shell", "cmake"}},
      {"https://music.velmoran.example", "www/js/Config.js", {"www/js", "host/core", "host/shell", "cmake"}},
      {"com.velmoran.radio", "cmake/Deployment.cmake", {"host/app", "host/shell", "e2e/lib", "tools"}},
  };
  for (const auto& fact : facts) {
    std::vector<std::string> holders;
    for (const auto& where : fact.elsewhere) {
      const auto look = [&](const fs::path& p) {
        if (test_files::read_file(p).find(fact.text) != std::string::npos) {
          holders.push_back(fs::relative(p, kRoot).generic_string());
        }
      };
      // An entry may be a single file, which the directory iterator would throw on. It also throws
      // on a missing folder, so a renamed one fails the test instead of being skipped.
      if (fs::is_regular_file(kRoot / where)) {
        look(kRoot / where);
        continue;
      }
      for (const auto& entry : fs::recursive_directory_iterator(kRoot / where)) {
        if (entry.is_regular_file()) look(entry.path());
      }
    }
    if (!fact.source.empty()) {
      const std::string text = test_files::read_file(kRoot / fact.source);
      const auto first = text.find(fact.text);
      EXPECT_TRUE(first != std::string::npos && text.find(fact.text, first + 1) == std::string::npos)
          << fact.source << " holds " << fact.text << " once";
      // The source may lie inside a searched folder, as www/js/Config.js does in www/js, so it is
      // taken out before the list must be empty.
      std::erase(holders, fact.source);
    }
    EXPECT_EQ(holders, std::vector<std::string>{}) << fact.text << " belongs in " << fact.source << " only";
  }
}

}  // namespace
}  // namespace velmoran
