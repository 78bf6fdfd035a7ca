#include "Launcher/core/version_text.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

TEST(VersionTextTest, FormatGameVersion) {
  const struct {
    const char* version;
    const char* display;
  } cases[] = {
      {"1234567_8_9", "1.23.45.67.9.8"},
      {"10077_5_3", "1.0.77.3.5"},
      {"50_1_2", "0.0.50.2.1"},
      {"10000_0_1", "0.100.0.1.0"},
      {"1000000_0_0", "100.0.0.0.0"},
      {"1000001_0_0", "1.0.0.1.0.0"},
      {"1_2", "1_2"},
      {"1_2_3_4", "1_2_3_4"},
      {"x_2_3", "x_2_3"},
      {"99999999999999999999_1_1", "99999999999999999999_1_1"},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    FormatGameVersion(c.version, out);
    EXPECT_EQ(out, c.display) << c.version;
  }
}

TEST(VersionTextTest, SplitVersionGivesCompareOrder) {
  int a = 9, b = 9, c = 9;
  EXPECT_TRUE(SplitVersion("1_2_3", a, b, c));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(c, 2);
  // 4294967296 is 2 to the power 32 and would wrap to 0 in 32 bits, so it has to be refused. A
  // refusal also clears the outputs, which start at 9.
  for (const char* bad : {"1_2", "1_2_3_4", "", "1_x_3", "1_2_3_", "-1_2_3", "4294967296_0_0"}) {
    a = b = c = 9;
    EXPECT_FALSE(SplitVersion(bad, a, b, c)) << bad;
    EXPECT_EQ(a + b + c, 0) << bad;
  }
}

TEST(VersionTextTest, CompareGameVersionsThirdNumberBeforeSecond) {
  int order = 5;
  // The first numbers tie, then the third decides: 2 is below 3, so the result is -1 although the
  // second number is larger.
  ASSERT_TRUE(CompareGameVersions("1_3_2", "1_2_3", order));
  EXPECT_EQ(order, -1);
  ASSERT_TRUE(CompareGameVersions("2_0_0", "1_9_9", order));
  EXPECT_EQ(order, 1);
  ASSERT_TRUE(CompareGameVersions("1_0_4", "1_0_4", order));
  EXPECT_EQ(order, 0);
  order = 5;
  EXPECT_FALSE(CompareGameVersions("tmp", "1_0_4", order));
  // A version that cannot be split leaves the result as it was.
  EXPECT_EQ(order, 5);
}

TEST(VersionTextTest, ReadVersionMapVersionBothForms) {
  TempDir dir;
  WriteFile(dir.Sub("list.txt"), R"({"version": "10077_5_3", "list": {"a": {"md5": "x"}}})");
  WriteFile(dir.Sub("flat.txt"), R"({"a": {"md5": "x", "size": 1}, "version": {"md5": "1_0_4"}})");
  WriteFile(dir.Sub("flat_nomd5.txt"), R"({"version": {"size": 3}})");
  WriteFile(dir.Sub("number.txt"), R"({"version": 7})");
  WriteFile(dir.Sub("broken.txt"), R"({"version": )");
  WriteFile(dir.Sub("array_md5.txt"), R"({"version": {"md5": [1]}})");
  // Texts that would leave or break a request path once joined into it.
  WriteFile(dir.Sub("climbs.txt"), R"({"version": ".."})");
  WriteFile(dir.Sub("query.txt"), R"({"version": {"md5": "1_0_4?x=1"}})");
  WriteFile(dir.Sub("slash.txt"), R"({"version": "1_0/../../4"})");
  const struct {
    const char* file;
    const char* expected;
  } cases[] = {
      {"list.txt", "10077_5_3"}, {"flat.txt", "1_0_4"},  {"flat_nomd5.txt", ""},
      {"number.txt", "dflt"},    {"broken.txt", "dflt"}, {"missing.txt", "dflt"},
      {"array_md5.txt", "dflt"}, {"climbs.txt", "dflt"}, {"query.txt", "dflt"},
      {"slash.txt", "dflt"},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    ReadVersionMapVersion(dir.Sub(c.file), out, "dflt");
    EXPECT_EQ(out, c.expected) << c.file;
  }
}

}  // namespace
