// The launcher's changes to the kit: start-up and reload, the language file, the font
// keywords with an injected availability answer, the channel attribute, language images and
// the window-list notices.
#include "Launcher/windows/kit_extensions/ui_resources.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/fonts.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/windows/kit_extensions/channel_controls.h"
#include "Launcher/windows/kit_extensions/skin_fonts.h"
#include "Platform/ui/skin_builder.h"
#include "Platform/ui/window.h"
#include "support/recording_window_port.h"
#include "support/temp_dir.h"
#include "support/zip_files.h"

using namespace ktn;

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Starts the UI resources from a small archive in memory and checks what the kit then returns for
// fonts, texts, images, control visibility and window notices. Language, channel, font faces and
// the language table are state shared by the process, so the fixture sets what its tests rely on
// and empties the faces and the table again. A test starts the resources first, then changes the
// shared state, and has to reload before files and fonts follow it. The image lookup and the
// attribute tests build their controls from XML text.
constexpr char kGlobalXml[] = R"(<Global>
  <Font id="sys" name="system" size="12" default="true"/>
  <Font id="sys_bold_italic" name="system" size="12" bold="true" italic="true"/>
  <Font id="sys_italic" name="system" size="12" italic="true"/>
  <Font id="btn" name="button" size="14"/>
  <Font id="plain" name="Noto Sans S Chinese" size="12"/>
</Global>)";

// What is absent matters as much as what is here: only zh_TW has its own logo, and only Korean and
// English have a language file. Tests for the fallbacks use "ko" for the image and "ja" for the
// texts.
const std::map<std::string, std::string> kArchive = {
    {"resources/themes/default/global.xml", kGlobalXml},
    {"resources/themes/default/main/img_logo.png", "png"},
    {"resources/themes/default/main/img_logo_zh_TW.png", "png"},
    {"resources/lang/ko.ini", "STRING_GAME_TITLE=케스트룬\n"},
    {"resources/lang/en.ini", "STRING_GAME_TITLE=Kestrune\n"},
    {"resources/themes/default/common_config.json",
     R"({"Titles": {"en": {"title_main": "KESTRUNE"}, "ko": {"title_main": "케스트룬"}}})"},
};

class UiResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order is normal, bold and italic for the system font, then the same three for the button
    // font. Normal and italic share a face name here.
    LauncherFontFaces.Set({"Sys", "Sys Bold", "Sys", "Btn", "Btn Bold", "Btn"});
    GetLanguageTable().Clear();
    CurrentChannel.Set("KR");
  }
  void TearDown() override {
    StopUiResources();
    GetLanguageTable().Clear();
    LauncherFontFaces.Set({});
  }
  void StartFromArchive(const std::string& language, const FontFaceChecker& checker) {
    const std::string bytes = testing_support::ZipBytes(kArchive);
    // The archive has to be open before the start, which reads the fonts and the language file
    // from it.
    ASSERT_EQ(ui::SkinResources().Archive().OpenMemory(bytes.data(), bytes.size()), ui::kArchiveOk);
    StartUiResources("resources/", nullptr, "themes/default", language, checker);
  }
  static std::string FaceOf(const std::string& id) {
    // Tells a font that was not found from one whose face is empty.
    const ui::FontInfo* font = ui::SkinResources().FindFont(id);
    return font ? font->face : "<none>";
  }
};

TEST_F(UiResourcesTest, FontKeywordsFollowTheAvailabilityAnswer) {
  std::vector<std::string> asked;
  // Refuses "Btn" unless bold is asked for, so the normal and italic button entries are
  // unavailable and the bold one is not.
  StartFromArchive("ko", [&](const std::string& face, bool bold, bool) {
    asked.push_back(face);
    return !(face == "Btn" && !bold);
  });
  // Six questions for only four different names: entries are asked one by one, and a repeated name
  // is not skipped.
  EXPECT_EQ(asked.size(), 6u) << "each face is asked once, at start-up";
  EXPECT_TRUE(LauncherFontAvailable[kSystemFontBold]);
  EXPECT_FALSE(LauncherFontAvailable[kButtonFontNormal]);
  EXPECT_EQ(FaceOf("sys"), "Sys");
  EXPECT_EQ(FaceOf("sys_bold_italic"), "Sys") << "the bold face (weight from the font)";
  EXPECT_TRUE(ui::SkinResources().FindFont("sys_bold_italic")->italic);
  EXPECT_EQ(FaceOf("btn"), kFallbackFontFace);
  EXPECT_EQ(FaceOf("plain"), "Noto Sans S Chinese");
  // An empty id finds the font marked default="true" in the XML, here "sys".
  EXPECT_EQ(FaceOf(""), "Sys") << "the default font";

  // The kit draws text smoothed exactly when the font installation switched it on.
  EXPECT_EQ(ui::SkinResources().TextAntiAlias(), TextAntiAlias.load());
  // Flips the flag first, so that the next comparison holds only if the reload hands the new value
  // to the kit.
  TextAntiAlias = !TextAntiAlias;
  ReloadUiResources({}, nullptr);
  EXPECT_EQ(ui::SkinResources().TextAntiAlias(), TextAntiAlias.load());
  TextAntiAlias = false;

  // A reload reuses the start-up answer.
  asked.clear();
  ReloadUiResources({}, nullptr);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(FaceOf("btn"), kFallbackFontFace);
}

// Bold wins over italic, so "system" with both gives "SB" and not "SI". The keywords are matched
// by case: "System" is taken as an ordinary face name and comes back unchanged, as "Loma" does.
TEST(SkinFontsTest, KeywordMapping) {
  LauncherFontFaces.Set({"SN", "SB", "SI", "BN", "BB", "BI"});
  CheckLauncherFontAvailability([](const std::string&, bool, bool) { return true; });
  struct Case {
    const char* face;
    bool bold, italic;
    const char* expected;
  } cases[] = {
      {"system", false, false, "SN"}, {"system", true, false, "SB"},
      {"system", false, true, "SI"},  {"system", true, true, "SB"},
      {"button", false, false, "BN"}, {"button", true, true, "BB"},
      {"button", false, true, "BI"},  {"System", false, false, "System"},
      {"Loma", true, false, "Loma"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapSkinFontFace(c.face, c.bold, c.italic), c.expected)
        << c.face << c.bold << c.italic;
  }
  // Font installation stopped early: every face is empty and none is asked for.
  LauncherFontFaces.Set({});
  bool asked = false;
  // The assignment is also the answer, so the checker would both leave a trace and say yes if it
  // were called.
  CheckLauncherFontAvailability([&](const std::string&, bool, bool) { return asked = true; });
  EXPECT_FALSE(asked);
  EXPECT_EQ(MapSkinFontFace("system", true, false), kFallbackFontFace);
  EXPECT_EQ(MapSkinFontFace("button", false, false), kFallbackFontFace);
  EXPECT_EQ(FontFamilyOfFace("Noto Sans CJK SC Bold"), "Noto Sans CJK SC");
  EXPECT_EQ(FontFamilyOfFace("Loma"), "Loma");
}

TEST_F(UiResourcesTest, LanguageFileFromTheArchiveOrFromDisk) {
  StartFromArchive("ko", nullptr);
  EXPECT_EQ(CurrentLanguage.Get(), "ko");
  EXPECT_EQ(GetLanguageTable().GetString("STRING_GAME_TITLE"), "케스트룬");
  EXPECT_EQ(ui::SkinResources().GetText("STRING_GAME_TITLE"), "케스트룬");

  // A language the archive lacks leaves the table as it was.
  CurrentLanguage.Set("ja");
  // "ja" has no file in the archive, so the Korean text has to stay. On disk, further down, a
  // missing file empties the table instead.
  ReloadUiResources({}, nullptr);
  EXPECT_EQ(GetLanguageTable().GetString("STRING_GAME_TITLE"), "케스트룬");
  EXPECT_EQ(ui::SkinResources().GetResourcePath(), "resources/themes/default/");

  bool ranAfterLanguage = false;
  CurrentLanguage.Set("en");
  // The callback runs inside the reload and must already see the English text, so the language
  // file is read before it is called.
  ReloadUiResources({}, [&] {
    ranAfterLanguage = GetLanguageTable().GetString("STRING_GAME_TITLE") == "Kestrune";
  });
  EXPECT_TRUE(ranAfterLanguage);

  // Without an archive the files come from disk, where a missing one empties the table.
  ui::SkinResources().Archive().Close();
  TempDir dir;
  // The resource path is relative, so the files on disk are looked for in this folder from here
  // on.
  testing_support::ScopedWorkingFolder cwd(dir.path());
  WriteFile(dir.Sub("resources/lang/ko.ini"), "STRING_GAME_TITLE=디스크\n");
  StartUiResources("resources/", nullptr, "themes/default", "ko", nullptr);
  EXPECT_EQ(GetLanguageTable().GetString("STRING_GAME_TITLE"), "디스크");
  CurrentLanguage.Set("th");
  ReloadUiResources({}, nullptr);
  EXPECT_EQ(GetLanguageTable().GetString("STRING_GAME_TITLE"), "");

  EXPECT_EQ(LanguageFilePath("resources/", "zh_CN"), "resources/lang/zh_CN.ini");
  // A code with a slash, the code ".." and an empty one give no path at all, so none of them leads
  // out of the lang folder.
  for (const char* bad : {"../ko", "a/b", "..", ""}) EXPECT_EQ(LanguageFilePath("r/", bad), "");
}

TEST_F(UiResourcesTest, ChannelAttributeHidesControlsOfOtherChannels) {
  StartFromArchive("ko", nullptr);
  // The value is a list split at spaces, and the fixture's channel is "KR". Extra spaces don't
  // matter, but case does. An attribute that is present but names no channel hides the control.
  struct Case {
    const char* value;
    bool visible;
  } cases[] = {
      {"VN KR", true}, {"VN  KR", true}, {" KR ", true}, {"KR", true},
      {"kr", false},   {"VN", false},    {"", false},    {"   ", false},
  };
  for (const Case& c : cases) {
    ui::SkinBuilder builder;
    std::unique_ptr<ui::Box> root(
        builder.BuildWindowFromText(std::string("<Window><VBox><Control name=\"c\" channel=\"") +
                                        c.value + "\"/></VBox></Window>",
                                    nullptr));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->FindSubControl("c")->IsVisible(), c.visible) << '"' << c.value << '"';
  }
  // The attribute never shows a control that was hidden.
  ui::SkinBuilder builder;
  std::unique_ptr<ui::Box> root(builder.BuildWindowFromText(
      R"(<Window><VBox><Control name="c" visible="false" channel="KR"/></VBox></Window>)",
      nullptr));
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(root->FindSubControl("c")->IsVisible());
}

TEST_F(UiResourcesTest, LanguageImagesPreferAnExistingVariant) {
  StartFromArchive("ko", nullptr);
  ui::SkinBuilder builder;
  std::unique_ptr<ui::Box> root(builder.BuildWindowFromText(
      R"(<Window><VBox><Control name="on" bkimageadaptlanguage="true"/>)"
      R"(<Control name="off" bkimageadaptlanguage="True"/></VBox></Window>)",
      nullptr));
  // Only the exact word "true" switches the attribute on; "True" leaves the second control with
  // the plain image.
  ASSERT_NE(root, nullptr);
  const ui::Control& on = *root->FindSubControl("on");
  const ui::Control& off = *root->FindSubControl("off");
  const std::string logo = "resources/themes/default/main/img_logo.png";
  EXPECT_TRUE(AdaptsImagesToLanguage(on));
  EXPECT_FALSE(AdaptsImagesToLanguage(off));

  EXPECT_EQ(ResolveControlImagePath(on, logo), logo) << "no Korean variant";
  CurrentLanguage.Set("zh_TW");
  // The variant is used because the archive has it. For "ko" the same lookup found no file and
  // kept the plain path.
  EXPECT_EQ(ResolveControlImagePath(on, logo), "resources/themes/default/main/img_logo_zh_TW.png");
  EXPECT_EQ(ResolveControlImagePath(off, logo), logo);

  // The language goes in front of the dot even when the dot is in a folder's name. For
  // "v1.0/img_logo" that gives a path that doesn't exist, so the next check gets the original path
  // back.
  EXPECT_EQ(LanguageImageCandidate("a.d/img_logo", "ja"), "a_ja.d/img_logo");
  EXPECT_EQ(ResolveControlImagePath(on, "resources/themes/v1.0/img_logo"),
            "resources/themes/v1.0/img_logo");
  // Without a dot or without a language there is no place or no name for a variant, and the
  // candidate is empty.
  EXPECT_EQ(LanguageImageCandidate("img", "ja"), "");
  EXPECT_EQ(LanguageImageCandidate("img.png", ""), "");
}

// The kit deletes a closed window from the main loop.
void CloseAndWait(ui::Window* window) {
  window->Close();
  // Runs the loop without blocking until nothing is pending, so the window is deleted before the
  // caller looks at the log. Its pointer must not be used after that.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A window that records the launcher messages it is sent.
class RecordingWindow : public ui::Window, public WindowMessageTarget {
 public:
  // The log belongs to the test and has to outlive the window. It keeps window addresses, which
  // can still be compared after a window is gone but not followed.
  explicit RecordingWindow(std::vector<std::pair<RecordingWindow*, uint32_t>>* log) : log_(log) {}
  bool HandleMessage(uint32_t message, uint64_t, uint64_t) override {
    log_->emplace_back(this, message);
    return true;
  }

 private:
  std::vector<std::pair<RecordingWindow*, uint32_t>>* log_;
};

TEST_F(UiResourcesTest, WindowListTellsTheNewWindowAndTheLastOneLeft) {
  StartFromArchive("ko", nullptr);
  std::vector<std::pair<RecordingWindow*, uint32_t>> log;
  auto* main = new RecordingWindow(&log);
  ASSERT_TRUE(main->CreateHeadless(nullptr, "Launcher"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], std::make_pair(main, WM_LAUNCHER_TOP_WINDOW));

  auto* dialog = new RecordingWindow(&log);
  ASSERT_TRUE(dialog->CreateHeadless(main, "SettingForm"));
  ASSERT_EQ(log.size(), 2u);
  // Only the new window is told; the main window below it gets no message when the dialog opens.
  EXPECT_EQ(log[1].first, dialog);

  // A plain kit window (never a message target) counts in the list but is told nothing.
  auto* plain = new ui::Window();
  ASSERT_TRUE(plain->CreateHeadless(nullptr, "Plain"));
  CloseAndWait(plain);
  // One entry for both steps: opening the plain window added none, and closing it told the dialog,
  // which was on top again.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].first, dialog);

  CloseAndWait(dialog);
  ASSERT_EQ(log.size(), 4u);
  // With the dialog gone the main window is the last one left, so it is told a second time.
  EXPECT_EQ(log[3], std::make_pair(main, WM_LAUNCHER_TOP_WINDOW));
  CloseAndWait(main);
  EXPECT_EQ(log.size(), 4u) << "closing the last window sends nothing";
}

TEST_F(UiResourcesTest, LanguageSwitchReloadsAndAsksForARelayout) {
  StartFromArchive("ko", nullptr);
  LauncherContext context;
  testing_support::RecordingWindowPort port(context);
  // The relayout is posted to Main like every message to the main window.
  platform::FrameworkThread main(static_cast<int>(ThreadId::Main));
  main.Start();
  context.windows.mainWindow = 1;
  // "ko" is already the current language. This call comes first so that a relayout posted for it
  // would show in the count at the end.
  ApplyLanguageTask(context, "ko");

  context.settings.UpdateEnvSettings([](EnvSettings& s) { s.languageCode = "en"; });
  ApplyLanguageTask(context, "en");
  EXPECT_EQ(CurrentLanguage.Get(), "en");
  EXPECT_EQ(GetLanguageTable().GetString("STRING_GAME_TITLE"), "Kestrune");
  // The titles follow the language too: this one comes from the "en" part of common_config.json in
  // the archive.
  EXPECT_EQ(context.channel.titles["title_main"], "KESTRUNE");
  ASSERT_TRUE(port.WaitForLauncherMessage(WM_LAUNCHER_RELAYOUT));
  // The Main thread is stopped before the messages are counted, so it can't add another one during
  // the checks.
  main.Stop();
  // Only the switch to a new language asked for one; the current language changed nothing.
  ASSERT_EQ(port.LauncherMessages().size(), 1u);
  EXPECT_EQ(port.LauncherMessages()[0].message, WM_LAUNCHER_RELAYOUT);
}

}  // namespace
