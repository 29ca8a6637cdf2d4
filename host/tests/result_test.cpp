/*
 * Checks that a Result holds either a value or an error text with a numeric code, using two small
 * functions that can end both ways.
 */
#include "result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using velmoran::fail;
using velmoran::Result;

namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return fail("ungerade: " + std::to_string(n), 22);
  return n / 2;
}

Result<void> check(bool good) {
  if (!good) return fail("nicht gut");
  return velmoran::succeeded();
}

}  // namespace

TEST(Result, CarriesAValueOrAReasonNeverBoth) {
  Result<int> ok = half(8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value(), 4);
  EXPECT_EQ(ok.value_or(-1), 4);

  Result<int> bad = half(7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "ungerade: 7");
  EXPECT_EQ(bad.code(), 22);
  EXPECT_EQ(bad.value_or(-1), -1);

  EXPECT_TRUE(check(true).ok());
  EXPECT_EQ(check(false).error(), "nicht gut");
  // A failure made without a code reports 0, so a zero code does not mean success.
  EXPECT_EQ(check(false).code(), 0);
}

TEST(Result, MovesAValueThatCannotBeCopied) {
  auto make = []() -> Result<std::unique_ptr<std::string>> { return std::make_unique<std::string>("Sender"); };
  // This compiles only if value() on a temporary moves its content out.
  std::unique_ptr<std::string> p = make().value();
  EXPECT_EQ(*p, "Sender");
}

TEST(ResultDeathTest, ReadingTheWrongSideIsAFault) {
  // The empty pattern accepts any output; what counts is that the process dies.
  EXPECT_DEATH((void)half(3).value(), "");
  EXPECT_DEATH((void)half(4).error(), "");
  EXPECT_DEATH((void)check(true).error(), "");
}
