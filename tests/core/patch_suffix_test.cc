/*
 * Checks that the patch suffix follows a process-wide switch that starts off and can be flipped
 * both ways.
 */
#include "Launcher/core/patch_suffix.h"

#include <gtest/gtest.h>

using namespace ktn;

namespace {

TEST(PatchSuffixTest, FollowsTheLastProbe) {
  EXPECT_FALSE(GetPatchSuffixSwitch());
  EXPECT_EQ(GetPatchSuffix(), ".patch");
  SetPatchSuffixSwitch(true);
  EXPECT_EQ(GetPatchSuffix(), ".qfdiff");
  SetPatchSuffixSwitch(false);
  EXPECT_EQ(GetPatchSuffix(), ".patch");
}

}  // namespace
