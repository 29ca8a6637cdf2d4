/*
 * Checks that well-formed version pairs compare as -1, 0 or 1, that malformed text gives an empty
 * result, and that the build's own version passes the validity check which rejects those malformed
 * samples.
 */
#include <gtest/gtest.h>

#include "deployment.h"
#include "version.h"

using velmoran::compare_versions;

TEST(Version, ComparesPartByPartNumerically) {
  struct Case {
    const char* a;
    const char* b;
    // Sign of a against b: 2.12.0 against 2.11.261020 gives 1, decided at the second part.
    int expected;
  };
  const Case cases[] = {
      {"2.11.261020", "2.11.261020", 0},
      {"2.11.261021", "2.11.261020", 1},
      {"2.11.261019", "2.11.261020", -1},
      {"2.12.0", "2.11.261020", 1},  // a higher minor wins over a longer patch
      {"2.9.999999", "2.11.0", -1},  // 9 < 11 numerically, not as text
      {"10.0.0", "9.99.99", 1},
      {"3", "2.11.261020", 1},
      {"2.11", "2.11.0", 0},  // missing parts count as zero
      {"2.11.0.1", "2.11", 1},
      {"02.011.0261020", "2.11.261020", 0},                                 // leading zeros do not count
      {"2.11.99999999999999999999999", "2.11.99999999999999999999998", 1},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    auto r = compare_versions(c.a, c.b);
    // Ends the test on an empty result, because the next line dereferences it.
    ASSERT_TRUE(r.has_value()) << c.a << " vs " << c.b;
    EXPECT_EQ(*r, c.expected) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, while 0 stays 0.
    EXPECT_EQ(*compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(Version, MalformedVersionsAreNotCompared) {
  for (const char* bad : {"", ".", "2.", ".2", "2..11", "v2.11.0", "2.11.0-beta", "2.11.0 ", " 2.11", "2,11", "2.11.x",
                          "-1.0", "+1.0", "2.11.0\n"}) {
    EXPECT_FALSE(compare_versions(bad, "2.11.261020").has_value()) << '"' << bad << '"';
    EXPECT_FALSE(velmoran::is_valid_version(bad)) << '"' << bad << '"';
  }
  // A lone number is well formed, as "3" shows above, so the 65-character length causes this
  // rejection.
  EXPECT_FALSE(compare_versions(std::string(65, '1'), "1").has_value());
}

TEST(Version, ThisBuildsVersionIsWellFormed) {
  EXPECT_TRUE(velmoran::is_valid_version(velmoran::deployment::kAppVersion));
}
