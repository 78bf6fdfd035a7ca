/*
 * Checks the launcher's folder getters and its path text helpers. The getters hand out strings
 * that stay the same for the life of the process, so the order of first use matters and one test
 * has to run before the others. The helpers work on slashes alone, and temporary working folders
 * show which results depend on the current folder.
 */
#include "Launcher/core/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;

// Runs first in this program: the pre-download folder builds the update folder it rests on.
TEST(PathsTest, PreDownloadFolderBuiltFirstRestsOnTheUpdateFolder) {
  const std::string& predownload = GetPreDownloadFolder();
  EXPECT_EQ(predownload, "./update/predownload");
  EXPECT_EQ(GetUpdateFolder(), "./update");
}

TEST(PathsTest, WorkFoldersAreFixedOnceBuilt) {
  EXPECT_EQ(GetSaveFolder(), "./save");
  EXPECT_EQ(GetExceptionFolder(), "./exception");
  // The same address later shows that the getter returns one stored string, not a new one built
  // after the folder change.
  const std::string* save = &GetSaveFolder();
  std::string game = GetDefaultGameFolder();
  TempDir elsewhere;
  ScopedWorkingFolder cd(elsewhere.path());
  EXPECT_EQ(&GetSaveFolder(), save);
  EXPECT_EQ(GetSaveFolder(), "./save");
  EXPECT_EQ(GetDefaultGameFolder(), game);
}

TEST(PathsTest, DefaultGameFolderLiesBesideTheExecutable) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(GetLauncherModulePath(), exe);
  // The + 1 keeps the final slash, so the game folder's name is appended without a separator.
  std::string folder = exe.substr(0, exe.rfind('/') + 1);
  EXPECT_EQ(GetLauncherFolder(), folder);
  EXPECT_EQ(GetDefaultGameFolder(), folder + "Kestrune Game");
}

TEST(PathsTest, NormalizePath) {
  // With the flag set, one slash is added only if none is there, so "a//" stays as it is and ""
  // becomes "/". Without it, all trailing slashes go: "a///" becomes "a".
  const struct {
    const char* path;
    bool trailing;
    const char* expected;
  } kCases[] = {
      {"a/b/c", true, "a/b/c/"},
      {"a/b/", false, "a/b"},
      {"a///", false, "a"},
      {"", true, "/"},
      {"", false, ""},
      {"a//", true, "a//"},
      {"/", true, "/"},
      // A backslash is part of a Linux name, never a separator.
      {"/home/p/My\\Game", true, "/home/p/My\\Game/"},
      {"My\\Game\\", false, "My\\Game\\"},
      {"\\\\\\", false, "\\\\\\"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(NormalizePath(c.path, c.trailing), c.expected)
        << '"' << c.path << "\" trailing " << c.trailing;
}

TEST(PathsTest, JoinPathKeepsTheNameAsGiven) {
  EXPECT_EQ(JoinPath("a/b", "c/d.txt"), "a/b/c/d.txt");
  EXPECT_EQ(JoinPath("/home/p/My\\Game", "c\\d.txt"), "/home/p/My\\Game/c\\d.txt");
  // An empty folder still contributes the separator, which makes the result an absolute path.
  EXPECT_EQ(JoinPath("", "x"), "/x");
}

TEST(PathsTest, SplitPath) {
  // The split falls at the last slash, and a slash at index 0 does not count: "/name" is refused,
  // while "save/" gives an empty name.
  const struct {
    const char* path;
    bool split;
    const char* folder;
    const char* name;
  } kCases[] = {
      {"a/b/c.txt", true, "a/b", "c.txt"},
      {"/home/p/My\\Game/c.txt", true, "/home/p/My\\Game", "c.txt"},
      {"a/b\\c.txt", true, "a", "b\\c.txt"},
      {"save/", true, "save", ""},
      {"dir\\", false, "-", "-"},
      {"name", false, "-", "-"},
      {"/name", false, "-", "-"},
      {"", false, "-", "-"},
  };
  for (const auto& c : kCases) {
    // The dashes show that a failed split leaves both outputs untouched.
    std::string folder = "-", name = "-";
    EXPECT_EQ(SplitPath(c.path, folder, name), c.split) << '"' << c.path << '"';
    EXPECT_EQ(folder, c.folder) << '"' << c.path << '"';
    EXPECT_EQ(name, c.name) << '"' << c.path << '"';
  }
}

TEST(PathsTest, MakeAbsolutePath) {
  TempDir dir;
  // The working folder is reported with symbolic links resolved, so the expected text has to be
  // resolved too.
  std::string real = std::filesystem::canonical(dir.path()).string();
  ScopedWorkingFolder cd(real);
  EXPECT_EQ(MakeAbsolutePath("x/y"), real + "/x/y");
  EXPECT_EQ(MakeAbsolutePath("/abs/p"), "/abs/p");
}

}  // namespace
