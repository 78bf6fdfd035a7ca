// The shipped channel configurations, read by the program's own loader: every language gets
// titles, web links and link buttons whose images and tooltip keys the skin really has.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <string>

#include "Launcher/core/common_config.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;

const std::string kTheme = std::string(KTN_SOURCE_DIR) + "/resources/themes/default/";

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

class CommonConfigFilesTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Only the file of the parameter exists, so the loader's fallback is taken for the
    // common one.
    std::string served = GetParam();
    SetThemeFileReader([served](const std::string& name, std::string* out) {
      if (name != served) return false;
      *out = ReadFile(kTheme + name);
      return !out->empty();
    });
    ASSERT_TRUE(english_.LoadFile(std::string(KTN_SOURCE_DIR) + "/resources/lang/en.ini"));
  }
  void TearDown() override { SetThemeFileReader(nullptr); }

  LanguageTable english_;
};

TEST_P(CommonConfigFilesTest, EveryLanguageGetsTitlesLinksAndButtons) {
  for (const char* code : LanguageCodes) {
    SCOPED_TRACE(code);
    LauncherContext context;
    context.settings.UpdateEnvSettings(
        [&](EnvSettings& settings) { settings.languageCode = code; });
    ASSERT_TRUE(context.LoadCommonConfig());

    EXPECT_FALSE(context.channel.titles["title_main"].empty());
    EXPECT_FALSE(context.channel.titles["title_sub"].empty());
    for (const char* name : {"Privacy", "Service", "Forum_community", "FAQ"}) {
      const std::string& url = context.channel.links[name];
      EXPECT_TRUE(IsOpenableLinkUrl(url)) << name << " " << url;
      EXPECT_EQ(url.rfind("https://example.com/", 0), 0u) << name << " " << url;
    }
    ASSERT_EQ(context.channel.forumEntries.size(), 2u);
    EXPECT_EQ(context.channel.forumEntries[0].linkName, "Forum_community");
    EXPECT_EQ(context.channel.forumEntries[1].linkName, "FAQ");
    for (const ForumEntry& entry : context.channel.forumEntries) {
      // The buttons live in the main window, whose images come from its skin folder.
      EXPECT_TRUE(FileExists(kTheme + "main/" + entry.normalImage)) << entry.normalImage;
      EXPECT_TRUE(FileExists(kTheme + "main/" + entry.hotImage)) << entry.hotImage;
      EXPECT_FALSE(english_.GetStringUtf8(entry.tooltip).empty()) << entry.tooltip;
    }
  }
}

// The Korean edition shows Korean titles and Korean pages to Korean players.
TEST_P(CommonConfigFilesTest, KoreanHasItsOwnTitlesAndPages) {
  LauncherContext korean;
  korean.settings.UpdateEnvSettings([](EnvSettings& settings) { settings.languageCode = "ko"; });
  ASSERT_TRUE(korean.LoadCommonConfig());
  LauncherContext english;
  english.settings.UpdateEnvSettings([](EnvSettings& settings) { settings.languageCode = "en"; });
  ASSERT_TRUE(english.LoadCommonConfig());
  EXPECT_NE(korean.channel.titles["title_sub"], english.channel.titles["title_sub"]);
  for (const char* name : {"Privacy", "Service", "FAQ"})
    EXPECT_NE(korean.channel.links[name], english.channel.links[name]) << name;
}

INSTANTIATE_TEST_SUITE_P(Files, CommonConfigFilesTest,
                         testing::Values("common_config_CHANNEL_KR.json", "common_config.json"));

}  // namespace
