// The replace run's work in a launcher folder of its own: the new executable put in place
// with its run bit, the runtime and font lists applied, and hostile list entries refused.
#include "Launcher/core/replace_step.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/md5.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;

// Gives each test a temporary root with two siblings: the launcher folder, which becomes the
// working folder so that "./" and "update/" paths land in it, and a data folder that takes the
// installed fonts.
class ReplaceStepTest : public ::testing::Test {
 protected:
  // Sends per-user fonts into the temporary root instead of the real home. The variable belongs to
  // the whole process, hence the removal in TearDown.
  void SetUp() override { ::setenv("XDG_DATA_HOME", root_.Sub("data").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  std::string Fonts(const std::string& name) const {
    return root_.Sub("data/fonts/ktn-launcher/" + name);
  }
  void WriteList(const std::string& name, const std::vector<std::string>& entries) {
    ASSERT_TRUE(WriteStringListFile("update/" + name, entries));
  }

  // Creates the folder and passes its path on, so that it exists by the time cwd_ enters it. It is
  // static because it runs while the fixture is still being constructed.
  static std::string Folder(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    return path;
  }

  // root_ must stay declared before cwd_. Members are built in this order and destroyed in
  // reverse, so the working folder is left before the root goes away.
  TempDir root_;
  ScopedWorkingFolder cwd_{Folder(root_.Sub("launcher"))};
};

// A launcher map that lists content as "launcher.exe".
std::string LauncherMapOf(const std::string& content) {
  return R"({"version":"1.0.4","list":{"launcher.exe":{"md5":")" +
         Md5OfBytes(content.data(), content.size()) + R"(","size":)" +
         std::to_string(content.size()) + "}}}";
}

TEST_F(ReplaceStepTest, NewLauncherIsCopiedInPlaceWithItsRunBit) {
  WriteFile("launcher.exe", "old");
  ::chmod("launcher.exe", 0755);
  WriteFile("update/launcher.exe", "#!/bin/sh\ntouch started\n");
  WriteFile("launcher_version_map.txt", LauncherMapOf("#!/bin/sh\ntouch started\n"));
  RunReplaceStep("./update/launcher.exe", "./launcher.exe", "./launcher.exe", 0);
  EXPECT_EQ(ReadFile("launcher.exe"), "#!/bin/sh\ntouch started\n");
  struct stat st;
  ASSERT_EQ(::stat("launcher.exe", &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  // The program named last was started.
  for (int i = 0; i < 100 && !IsRegularFile("started"); ++i) ::usleep(20000);
  EXPECT_TRUE(IsRegularFile("started"));

  // Without both paths nothing is copied.
  WriteFile("update/launcher.exe", "newer");
  RunReplaceStep("", "./launcher.exe", "", 0);
  EXPECT_EQ(ReadFile("launcher.exe"), "#!/bin/sh\ntouch started\n");
}

TEST_F(ReplaceStepTest, OnlyTheLauncherThatALauncherMapListsIsInstalled) {
  const std::string listed = std::string(300000, 'L') + "listed launcher";
  const std::string cut = listed.substr(0, 100000);
  struct Case {
    const char* name;
    std::string staged;
    const char* map;
    const char* tmpMap;
    bool installed;
  };
  const Case cases[] = {
      {"listed by the installed map", listed, "listed", nullptr, true},
      {"listed by the map of an unfinished update", listed, "other", "listed", true},
      {"another map's launcher", std::string(300015, 'G'), "listed", "listed", false},
      {"a download cut short", cut, "listed", nullptr, false},
      {"same size, other bytes", std::string(listed.size(), 'x'), "listed", nullptr, false},
      {"no launcher map", listed, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveFile("tmp_launcher_version_map.txt");
    RemoveFile("launcher_version_map.txt");
    WriteFile("launcher.exe", "old launcher");
    WriteFile("update/launcher.exe", c.staged);
    for (const auto& [file, which] : {std::pair{"launcher_version_map.txt", c.map},
                                      std::pair{"tmp_launcher_version_map.txt", c.tmpMap}}) {
      if (which) {
        WriteFile(file, LauncherMapOf(std::string(which) == "listed" ? listed : "other"));
      }
    }
    RunReplaceStep("./update/launcher.exe", "./launcher.exe", "", 0);
    EXPECT_EQ(ReadFile("launcher.exe"), c.installed ? c.staged : "old launcher");
    // What was not installed is left where it was.
    EXPECT_EQ(ReadFile("update/launcher.exe"), c.staged);
  }
}

TEST_F(ReplaceStepTest, ListsAreAppliedAndHostileEntriesSkipped) {
  WriteFile("update/cef/locales/en.pak", "pak");
  WriteFile("update/LomaN.ttf", "font");
  // From the launcher folder both "../x" and "cef/../../x" lead to this file, so an entry that
  // slipped through would touch it.
  WriteFile(root_.Sub("x"), "outside");
  WriteFile(root_.Sub("x.ttf"), "outside font");
  WriteList(kCefUpdateListName, {"cef/locales/en.pak", "../x", "cef/../../x", "/etc/x"});
  WriteList(kFontUpdateListName, {"LomaN.ttf", "../x.ttf", "sub/b.ttf", "notafont.txt"});

  ApplyCefUpdateList();
  ApplyFontUpdateList();
  EXPECT_EQ(ReadFile("cef/locales/en.pak"), "pak");
  EXPECT_FALSE(IsRegularFile("update/cef/locales/en.pak"));
  EXPECT_EQ(ReadFile(Fonts("LomaN.ttf")), "font");
  // A font ends up in two places, the per-user font folder and the launcher folder.
  EXPECT_EQ(ReadFile("LomaN.ttf"), "font");
  EXPECT_FALSE(IsRegularFile("update/LomaN.ttf"));
  EXPECT_FALSE(IsRegularFile("update/cef_update.txt"));
  // Refused font entries do not count as failures, so the list is still deleted.
  EXPECT_FALSE(IsRegularFile("update/font_update.txt"));
  EXPECT_EQ(ReadFile(root_.Sub("x")), "outside");
  EXPECT_EQ(ReadFile(root_.Sub("x.ttf")), "outside font");
  // This is where "../x.ttf" would land if joined to the font folder.
  EXPECT_FALSE(IsRegularFile(root_.Sub("data/fonts/x.ttf")));
  EXPECT_FALSE(IsRegularFile(Fonts("sub/b.ttf")));
}

TEST_F(ReplaceStepTest, AFontThatCannotBePlacedKeepsTheListForTheNextTry) {
  WriteFile("update/LomaB.ttf", "bold");
  // LomaN.ttf is listed but does not exist. The entry after it must still be installed, and the
  // list must survive.
  WriteList(kFontUpdateListName, {"LomaN.ttf", "LomaB.ttf"});
  ApplyFontUpdateList();
  EXPECT_EQ(ReadFile(Fonts("LomaB.ttf")), "bold");
  EXPECT_FALSE(IsRegularFile("update/LomaB.ttf"));
  EXPECT_TRUE(IsRegularFile("update/font_update.txt"));

  // A list that is not a JSON array stays as it is; a runtime list is deleted even when
  // an entry failed.
  WriteFile("update/cef_update.txt", "{not json");
  ApplyCefUpdateList();
  EXPECT_EQ(ReadFile("update/cef_update.txt"), "{not json");
  WriteList(kCefUpdateListName, {"cef/missing.dll"});
  ApplyCefUpdateList();
  EXPECT_FALSE(IsRegularFile("update/cef_update.txt"));
}

TEST(ReplaceStepNames, RuntimeAndFontEntries) {
  // The slash is part of the required prefix, so "cefx/a.dll" and a bare "cef" both fail.
  EXPECT_TRUE(IsRuntimeFileName("cef/a.dll"));
  EXPECT_TRUE(IsRuntimeFileName("cef/locales/en.pak"));
  EXPECT_FALSE(IsRuntimeFileName("cefx/a.dll"));
  EXPECT_FALSE(IsRuntimeFileName("cef"));
  EXPECT_FALSE(IsRuntimeFileName("cef/../x"));
  // A font entry is a plain file name ending in ".ttf", with no folder in front.
  EXPECT_TRUE(IsFontFileName("LomaN.ttf"));
  EXPECT_FALSE(IsFontFileName("fonts/LomaN.ttf"));
  EXPECT_FALSE(IsFontFileName("../x.ttf"));
  EXPECT_FALSE(IsFontFileName("a.otf"));
}

}  // namespace
