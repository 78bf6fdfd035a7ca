// The channel configuration read through the theme-file reader, and the link rules.
#include "Launcher/core/common_config.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/engine/game_launch.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Each test puts configuration text into files_, calls LoadCommonConfig and looks at
// context_.channel and the language table. Two process-wide hooks, the theme-file reader and the
// URL opener, are pointed at this object's members, so no real theme file is read and a link is
// recorded instead of opened.
class CommonConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is shared by the whole process, so texts that an earlier test loaded or overwrote
    // must go first.
    GetLanguageTable().Clear();
    SetLanguage("ko");
    // The map is searched at call time, so a test may change files_ between two loads. A name not
    // in the map returns false and stands for a missing file.
    SetThemeFileReader([this](const std::string& name, std::string* out) {
      auto it = files_.find(name);
      if (it == files_.end()) return false;
      *out = it->second;
      return true;
    });
    SetUrlOpener([this](const std::string& url) {
      opened_.push_back(url);
      return true;
    });
    // Links open only once the main window is known.
    context_.windows.mainWindow = 1;
  }
  // Both hooks captured this, so they must be unset before the fixture is destroyed.
  void TearDown() override {
    SetThemeFileReader(nullptr);
    SetUrlOpener(nullptr);
    GetLanguageTable().Clear();
  }
  void SetLanguage(const std::string& code) {
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.languageCode = code; });
  }

  LauncherContext context_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> opened_;
};

TEST_F(CommonConfigTest, ChannelFileFirstThenCommonFileElseNothingChanges) {
  // An old value is planted so that the two failed loads below can be seen to leave it alone.
  context_.channel.links["Privacy"] = "https://old.example/privacy";
  EXPECT_FALSE(context_.LoadCommonConfig());
  files_["common_config.json"] = "{ not json";
  EXPECT_FALSE(context_.LoadCommonConfig());
  EXPECT_EQ(context_.channel.links["Privacy"], "https://old.example/privacy");

  files_["common_config.json"] = R"({"Privacy": {"ko": "https://common.example/"}})";
  EXPECT_TRUE(context_.LoadCommonConfig());
  EXPECT_EQ(context_.channel.links["Privacy"], "https://common.example/");
  // Both files exist now, and the channel's own one wins. The fixture sets no channel, so the test
  // relies on KR being the one in force.
  files_["common_config_CHANNEL_KR.json"] = R"({"Privacy": {"ko": "https://channel.example/"}})";
  EXPECT_TRUE(context_.LoadCommonConfig());
  EXPECT_EQ(context_.channel.links["Privacy"], "https://channel.example/");

  // Well-formed JSON that is no object holds none of the members: read, it leaves nothing.
  // An array's objects are not searched for them.
  for (const char* text :
       {"[]", "null", "3", R"("text")", R"([{"Privacy": {"ko": "https://inside.example/"}}])"}) {
    SCOPED_TRACE(text);
    // Old values are planted again each round, because the round before emptied both maps and the
    // checks below would otherwise pass without a load.
    context_.channel.links["Privacy"] = "https://old.example/privacy";
    context_.channel.titles["title_main"] = "old";
    files_["common_config_CHANNEL_KR.json"] = text;
    // This is the difference from broken JSON: the load succeeds and clears the old values, where
    // a failed parse keeps them.
    EXPECT_TRUE(context_.LoadCommonConfig());
    EXPECT_TRUE(context_.channel.links.empty());
    EXPECT_TRUE(context_.channel.titles.empty());
  }
}

TEST_F(CommonConfigTest, LanguageChoiceFallsBackToEnglishAndWrongTypesAreSkipped) {
  files_["common_config.json"] = R"({
    "OverwriteStrings": [{"key": "STRING_A", "value": "채널"}, {"key": "STRING_B", "value": 3},
                         {"key": "STRING_A", "value": "later"}],
    "Titles": {"ko": {"title_main": "케스트룬", "title_sub": 7}, "en": {"title_main": "KESTRUNE"}},
    "Privacy": {"en": "https://example.com/en/privacy"},
    "Service": {"ko": ["not", "a", "text"], "en": "https://example.com/en/terms"}
  })";
  // The table is filled before the configuration loads, so the overrides have texts to replace.
  ASSERT_TRUE(GetLanguageTable().LoadMemory("STRING_A=a\nSTRING_B=b\n"));
  ASSERT_TRUE(context_.LoadCommonConfig());
  // Overrides apply in file order, so STRING_A goes from "a" to "채널" to "later" and the last
  // duplicate stays.
  EXPECT_EQ(GetLanguageTable().GetString("STRING_A"), "later");
  // The override's value is the number 3, not a text, so the loaded "b" stands.
  EXPECT_EQ(GetLanguageTable().GetString("STRING_B"), "b");
  EXPECT_EQ(context_.channel.titles["title_main"], "케스트룬");
  // count() is used because operator[] would insert an empty entry and hide whether the load made
  // one.
  EXPECT_EQ(context_.channel.titles.count("title_sub"), 0u);
  // Privacy has no "ko" member at all, which is the case where English steps in.
  EXPECT_EQ(context_.channel.links["Privacy"], "https://example.com/en/privacy");
  // The Korean member exists, so it is chosen, and being no text it sets nothing.
  EXPECT_EQ(context_.channel.links.count("Service"), 0u);
}

TEST_F(CommonConfigTest, ForumEntriesInFileOrderThenFaq) {
  files_["common_config.json"] = R"({
    "Forum": {"ko": [
      {"name": "community", "url": "https://c.example/", "NormalImage": "c.png",
       "HotImage": "c_hot.png", "Tooltips": "STRING_C"},
      {"name": "nohot", "url": "https://n.example/", "NormalImage": "n.png"},
      {"url": "https://unnamed.example/", "NormalImage": "u.png", "HotImage": "u_hot.png"},
      {"name": "discord", "url": "https://d.example/", "NormalImage": "d.png",
       "HotImage": "d_hot.png"}
    ]},
    "FAQ": {"NormalImage": "faq.png", "HotImage": "faq_hot.png",
            "en": {"url": "https://faq.example/", "Tooltips": "STRING_FAQ"}}
  })";
  ASSERT_TRUE(context_.LoadCommonConfig());
  // Four forum elements, less "nohot" which has no HotImage, plus FAQ make four. ASSERT stops here
  // on a wrong count, as the indexing below would run past the end.
  ASSERT_EQ(context_.channel.forumEntries.size(), 4u);
  EXPECT_EQ(context_.channel.forumEntries[0].linkName, "Forum_community");
  EXPECT_EQ(context_.channel.forumEntries[0].tooltip, "STRING_C");
  // Without a name the link is "Forum_" alone.
  EXPECT_EQ(context_.channel.forumEntries[1].linkName, "Forum_");
  EXPECT_EQ(context_.channel.links["Forum_"], "https://unnamed.example/");
  EXPECT_EQ(context_.channel.forumEntries[2].linkName, "Forum_discord");
  EXPECT_EQ(context_.channel.forumEntries[2].tooltip, "") << "never the previous element's text";
  EXPECT_EQ(context_.channel.forumEntries[3].linkName, "FAQ");
  // FAQ keeps its images beside the language members, while url and Tooltips come from the chosen
  // one, here "en" for want of "ko".
  EXPECT_EQ(context_.channel.forumEntries[3].hotImage, "faq_hot.png");
  // An element dropped for its missing image leaves no link behind either.
  EXPECT_EQ(context_.channel.links.count("Forum_nohot"), 0u);
  EXPECT_EQ(context_.channel.links["FAQ"], "https://faq.example/");

  // Without FAQ only the forum entries remain, and a reload starts from scratch.
  files_["common_config.json"] =
      R"({"Forum": {"en": [{"name": "x", "url": "https://x.example/", "NormalImage": "x.png",
                            "HotImage": "x_hot.png"}]}})";
  ASSERT_TRUE(context_.LoadCommonConfig());
  ASSERT_EQ(context_.channel.forumEntries.size(), 1u);
  EXPECT_EQ(context_.channel.forumEntries[0].linkName, "Forum_x");
  EXPECT_EQ(context_.channel.links.count("FAQ"), 0u);
}

TEST_F(CommonConfigTest, OnlyPlainWebLinksAreOpened) {
  struct Case {
    const char* url;
    bool openable;
  } cases[] = {
      {"https://example.com/kr/privacy", true},
      {"http://example.com", true},
      {"https://example.com:8443/a?b=c#d", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"steam://run/1", false},
      {"https://", false},
      {"https://:80/", false},
      {"https://user@evil.example/", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
      {"/usr/bin/xterm", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOpenableLinkUrl(c.url), c.openable) << c.url;

  context_.channel.links["Privacy"] = "https://example.com/privacy";
  context_.channel.links["Evil"] = "file:///home";
  // With true the text is a name looked up in channel.links; with false, as below, it is the URL
  // itself.
  context_.OpenLink("Privacy", true);
  // The URL rule also holds for links from the configuration: the name is found, but its file:
  // address is refused.
  context_.OpenLink("Evil", true);
  context_.OpenLink("Missing", true);
  context_.OpenLink("https://direct.example/", false);
  context_.OpenLink("", false);
  // Five calls leave two records. Comparing the whole list also shows that refused links never
  // reached the opener.
  EXPECT_EQ(opened_,
            (std::vector<std::string>{"https://example.com/privacy", "https://direct.example/"}));

  // Nothing opens before the main window exists.
  SetMainWindow(context_, 0);
  context_.OpenLink("Privacy", true);
  EXPECT_EQ(opened_.size(), 2u);
}

// The desktop's own handler gets the URL as one argument; nothing of it is read by a shell of
// ours. The handler here is a test program registered the way a browser registers itself.
TEST_F(CommonConfigTest, OpenLinkHandsTheUrlToTheDesktopsHandler) {
  TempDir dir;
  const std::string record = dir.Sub("opened");
  // The desktop entry format turns %% into % and %u into the URL, which sh -c receives as $0. The
  // quoted "$0" is then written to the record file unchanged.
  WriteFile(dir.Sub("data/applications/ktn-test-browser.desktop"),
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            "Exec=/bin/sh -c \"printf '%%s' \\\"\\$0\\\" > " +
                record +
                "\" %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  WriteFile(dir.Sub("config/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/https=ktn-test-browser.desktop\n");
  // These must be set before the link opens, so that the handler is looked up in the temporary
  // folders. XDG_DATA_DIRS names a folder this test never fills, which keeps installed handlers
  // out.
  setenv("XDG_DATA_HOME", dir.Sub("data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.Sub("config").c_str(), 1);
  setenv("XDG_DATA_DIRS", dir.Sub("none").c_str(), 1);
  // The fixture's recorder is removed so that the link takes the real way to the desktop.
  SetUrlOpener(nullptr);

  // A shell would act on &, $( ), ; and the backquotes, so any shell reading along the way would
  // change the recorded text.
  const std::string url = "https://example.com/privacy?a=1&b=$(touch%20x);c=`id`";
  context_.channel.links["Privacy"] = url;
  context_.OpenLink("Privacy", true);
  std::string opened;
  // The handler runs as its own process, so the test polls for up to 200 x 20 ms = 4 s. An empty
  // file does not end the wait, because the shell creates it before printf writes.
  for (int i = 0; i < 200 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (access(record.c_str(), R_OK) == 0) opened = ReadFile(record);
  }
  // If the handler never ran, opened is still empty and the test fails here.
  EXPECT_EQ(opened, url);
}

}  // namespace
