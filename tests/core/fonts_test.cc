// Font installation into a private data folder and value store, with a resource table of
// this test's own standing in for the one the launcher's executable carries.
#include "Launcher/core/fonts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "Launcher/core/embedded_resources.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/replace_step.h"
#include "Platform/system/font_registration.h"
#include "Platform/system/registry_store.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

// Short texts stand in for font data. Each is different, so reading a file back tells which
// resource it came from.
const unsigned char kRegular[] = "regular face";
const unsigned char kBold[] = "bold face";
const unsigned char kCjk[] = "cjk face";
const unsigned char kCjkBold[] = "cjk bold face";
const unsigned char kHans[] = "hans face";

}  // namespace

extern "C" {
// Each entry holds a name, the first byte and the position after the last one; the "- 1" leaves
// out the literal's NUL. The extern is needed because a const object at namespace scope is
// otherwise private to its own source file.
extern const EmbeddedResource ktn_embedded_resources[] = {
    {"LomaN.ttf", kRegular, kRegular + sizeof(kRegular) - 1},
    {"LomaB.ttf", kBold, kBold + sizeof(kBold) - 1},
    {"SourceHanSansCNRegular.ttf", kCjk, kCjk + sizeof(kCjk) - 1},
    {"SourceHanSansCNBold.ttf", kCjkBold, kCjkBold + sizeof(kCjkBold) - 1},
    {"NotoSansHans-Regular.ttf", kHans, kHans + sizeof(kHans) - 1},
};
// Has to match the number of entries in the table above.
extern const size_t ktn_embedded_resource_count = 5;
}

namespace {

using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;

class FontsTest : public ::testing::Test {
 protected:
  // The XDG folders are pointed into the temporary root before anything is installed, so fonts and
  // stored values stay out of the user's own folders.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", root_.Sub("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", root_.Sub("config").c_str(), 1);
    // These globals outlive a test; values left by an earlier one could make a later check pass
    // wrongly.
    LauncherFontFaces.Set({});
    TextAntiAlias = false;
    CommandLineTextAntiAlias = CommandLineSwitch();
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    CommandLineTextAntiAlias = CommandLineSwitch();
  }
  std::string Fonts(const std::string& name) const {
    return root_.Sub("data/fonts/ktn-launcher/" + name);
  }

  TempDir root_;
  // Made from root_ and destroyed before it, so the process leaves the folder before it is
  // deleted. The relative "update/" paths in the tests resolve here.
  ScopedWorkingFolder cwd_{root_.path()};
};

TEST_F(FontsTest, MissingFontsAreWrittenAndRegistered) {
  ASSERT_EQ(InstallFonts(), 1);
  EXPECT_EQ(ReadFile(Fonts("LomaN.ttf")), "regular face");
  EXPECT_EQ(ReadFile(Fonts("NotoSansHans-Regular.ttf")), "hans face");
  // The two tables run in parallel: the value stored under registry name i is file name i, without
  // a folder.
  for (int i = 0; i < kFontCount; ++i) {
    std::string value;
    EXPECT_TRUE(platform::ReadRegistryStoreValue(kFontRegistryKey, FontRegistryNames[i], value));
    EXPECT_EQ(value, FontFileNames[i]);
  }
  const auto faces = LauncherFontFaces.Get();
  // Normal and italic share one face; the bold roles get the name with " Bold" added.
  EXPECT_EQ(faces[kSystemFontNormal], "Noto Sans CJK SC");
  EXPECT_EQ(faces[kSystemFontBold], "Noto Sans CJK SC Bold");
  EXPECT_EQ(faces[kSystemFontItalic], "Noto Sans CJK SC");
  EXPECT_EQ(faces[kButtonFontBold], "Noto Sans CJK SC Bold");
  EXPECT_TRUE(TextAntiAlias);

  std::map<std::string, int> record;
  // Removal undoes both halves of the installation, the font file and its registry value.
  RemoveFonts(record);
  EXPECT_TRUE(record.empty());
  EXPECT_FALSE(IsRegularFile(Fonts("LomaN.ttf")));
  std::string value;
  EXPECT_FALSE(platform::ReadRegistryStoreValue(kFontRegistryKey, FontRegistryNames[0], value));
}

TEST_F(FontsTest, InstalledFontsAreLeftAsTheyAreAndAPendingUpdateIsApplied) {
  // The text differs from the embedded "regular face", so an overwrite would be seen.
  WriteFile(Fonts("LomaN.ttf"), "installed earlier");
  WriteFile("update/LomaB.ttf", "newer bold");
  // The list names the files to take from "update". LomaB.ttf is not installed yet, so "newer
  // bold" shows that the update wins over the embedded "bold face". The list is gone afterwards.
  ASSERT_TRUE(WriteStringListFile("update/font_update.txt", {"LomaB.ttf"}));
  ASSERT_EQ(InstallFonts(), 1);
  EXPECT_EQ(ReadFile(Fonts("LomaN.ttf")), "installed earlier");
  EXPECT_EQ(ReadFile(Fonts("LomaB.ttf")), "newer bold");
  EXPECT_FALSE(IsRegularFile("update/font_update.txt"));
}

TEST_F(FontsTest, ASettingsStoreThatDoesNotParseDoesNotStopTheFonts) {
  WriteFile(platform::RegistryStorePath(), "{ cut short");
  ASSERT_EQ(InstallFonts(), 1);
  EXPECT_EQ(LauncherFontFaces.Get()[kSystemFontNormal], "Noto Sans CJK SC");
  EXPECT_TRUE(TextAntiAlias);
  std::string value;
  EXPECT_TRUE(platform::ReadRegistryStoreValue(kFontRegistryKey, FontRegistryNames[0], value));
  // The unreadable store is kept under another name, while the fonts are registered in a store
  // that can be read again.
  EXPECT_EQ(ReadFile(platform::RegistryStorePath() + ".broken"), "{ cut short");
}

TEST_F(FontsTest, AFolderThatCannotBeWrittenStopsAtTheFirstFont) {
  // The fonts folder's place is taken by a file.
  WriteFile(root_.Sub("data/fonts/ktn-launcher"), "");
  // 0 reports the failure, and neither the faces nor the anti-alias flag have been set by then.
  EXPECT_EQ(InstallFonts(), 0);
  EXPECT_TRUE(LauncherFontFaces.Get()[kSystemFontNormal].empty());
  EXPECT_FALSE(TextAntiAlias);
}

TEST_F(FontsTest, TheAntiAliasWordDecides) {
  struct Case {
    bool given;
    const char* word;
    bool expected;
  };
  // With no word given, anti-aliasing is on. A given word turns it on only if it matches exactly,
  // so "TAA" does not. The flag is not reset between rounds, so going from true to false shows
  // that it is assigned both ways.
  for (const Case& c :
       {Case{false, "", true}, Case{true, "taa", true}, Case{true, "text_anti_alias", true},
        Case{true, "TAA", false}, Case{true, "off", false}}) {
    SCOPED_TRACE(c.word);
    CommandLineTextAntiAlias.given = c.given;
    CommandLineTextAntiAlias.value = c.word;
    ASSERT_EQ(InstallFonts(), 1);
    EXPECT_EQ(TextAntiAlias, c.expected);
  }
}

TEST(FontFaces, FontconfigTellsRealFacesFromSubstitutes) {
  // Debian's fonts that the launcher's own are made from.
  EXPECT_TRUE(platform::IsFontFaceAvailable("Loma", false, false));
  // A family name followed by its style is accepted as a face name.
  EXPECT_TRUE(platform::IsFontFaceAvailable("Loma Bold", false, false));
  EXPECT_TRUE(platform::IsFontFaceAvailable("Noto Sans CJK SC", false, false));
  // Fontconfig offers a substitute for an unknown name, which must not be taken for the face
  // itself.
  EXPECT_FALSE(platform::IsFontFaceAvailable("No Such Face Anywhere", false, false));
  EXPECT_FALSE(platform::IsFontFaceAvailable("", false, false));
}

TEST(EmbeddedResources, FoundByExactName) {
  std::string_view bytes;
  ASSERT_TRUE(FindEmbeddedResource("LomaB.ttf", bytes));
  EXPECT_EQ(bytes, "bold face");
  // The lookup is case-sensitive.
  EXPECT_FALSE(FindEmbeddedResource("lomab.ttf", bytes));
  EXPECT_FALSE(FindEmbeddedResource("", bytes));
}

}  // namespace
