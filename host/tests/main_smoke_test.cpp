/*
 * Pins the exact product name and version string from deployment.h.
 */
#include <gtest/gtest.h>

#include "deployment.h"

TEST(Deployment, IdentityIsSet) {
  EXPECT_STREQ(velmoran::deployment::kProductName, "VELMORAN Radio");
  EXPECT_STREQ(velmoran::deployment::kAppVersion, "2.11.261020");
}
