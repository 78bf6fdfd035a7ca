/*
 * Finds out which processes keep a file open and asks those inside the game folder to end. The
 * tests start real children that hold a file on a descriptor, then compare what the process
 * queries and ShutDownFileHolders report with the known pids and images. The shut-down is all or
 * nothing: a single holder outside the folder, or the launcher itself, makes it answer false. The
 * names it collects are appended to the caller's text.
 */
#include "Platform/system/file_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Launcher/engine/states/file_holders_check.h"
#include "support/temp_dir.h"

using namespace ktn;

// POSIX leaves the declaration of environ to the program; it passes this test's environment on to
// the children.
extern char** environ;

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// A sleeping child that holds path open on descriptor 3, started from image.
class Holder {
 public:
  // Opens the file through a spawn action, that is in the child, so the test program has no
  // descriptor on it and does not turn up as a holder itself.
  Holder(const std::string& image, const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 3, path.c_str(), O_RDONLY, 0);
    std::string name = image.substr(image.find_last_of('/') + 1);
    char seconds[] = "60";
    char* argv[] = {name.data(), seconds, nullptr};
    // posix_spawn returns the error number itself, with 0 for success, and does not report through
    // errno.
    EXPECT_EQ(posix_spawn(&pid_, image.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Wait until the child runs its image with the file open.
    for (int i = 0; i < 200 && platform::ProcessImagePath(pid_) != image; ++i) usleep(10000);
  }
  ~Holder() {
    // Once the child has been reaped its pid may belong to another process, so a kill would hit a
    // stranger.
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }
  // The signal that ended the child, 0 while it runs.
  int EndSignal() {
    // Looks without waiting. A normal exit gives -1 to tell it from a signal. The end is reported
    // once: after the child is reaped a further call gets no pid from waitpid and answers 0, as if
    // it still ran.
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return 0;
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
};

class FileHoldersTest : public testing::Test {
 protected:
  void SetUp() override {
    game_ = dir_.Sub("Game");
    file_ = game_ + "/data.bin";
    WriteFile(file_, "game data");
    image_ = game_ + "/ZORV.exe";
    // A copy of sleep under the game's name gives a process whose image really lies in the game
    // folder.
    std::filesystem::copy_file("/usr/bin/sleep", image_);
    chmod(image_.c_str(), 0755);
  }

  TempDir dir_;
  std::string game_, file_, image_;
};

TEST_F(FileHoldersTest, ChildHoldingTheFileIsFoundWithItsImage) {
  Holder holder(image_, file_);
  std::vector<platform::FileHolder> holders;
  ASSERT_TRUE(platform::FindFileHolders(file_, holders));
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, holder.pid());
  EXPECT_EQ(holders[0].name, "ZORV.exe");
  EXPECT_EQ(platform::ProcessImagePath(holder.pid()), image_);

  // A path that does not exist is a failure, and the holder left in the vector by the call above
  // must be gone.
  EXPECT_FALSE(platform::FindFileHolders(dir_.Sub("missing"), holders));
  EXPECT_TRUE(holders.empty());
}

TEST_F(FileHoldersTest, ProcessInFolderComparesWholeFolderNames) {
  Holder inside(image_, file_);
  // "GameTools" begins with "Game", so a plain prefix comparison would take this sibling for a
  // part of the game folder.
  const std::string tools = dir_.Sub("GameTools");
  std::filesystem::create_directories(tools);
  std::filesystem::copy_file("/usr/bin/sleep", tools + "/x.exe");
  chmod((tools + "/x.exe").c_str(), 0755);
  Holder sibling(tools + "/x.exe", file_);
  std::filesystem::create_directory_symlink(game_, dir_.Sub("link"));
  // Trailing slashes and a symbolic link lead to the same folder, and a parent folder counts as
  // well. The image file itself is no folder, and pid 0 or an empty folder matches nothing.
  struct Case {
    int pid;
    std::string folder;
    bool inside;
  } cases[] = {
      {inside.pid(), game_, true},
      {inside.pid(), game_ + "/", true},
      {inside.pid(), game_ + "//", true},
      {inside.pid(), dir_.Sub("link"), true},
      {inside.pid(), dir_.path(), true},
      {sibling.pid(), game_, false},
      {inside.pid(), tools, false},
      {inside.pid(), game_ + "/ZORV.exe", false},
      {0, game_, false},
      {inside.pid(), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(IsProcessInFolder(c.pid, c.folder), c.inside);
  }
  // A process that has ended has no image to read.
  int gone = sibling.pid();
  kill(gone, SIGKILL);
  while (sibling.EndSignal() == 0) usleep(10000);
  // This folder contains the sibling's image, so the answer would be true if the process still
  // ran.
  EXPECT_FALSE(IsProcessInFolder(gone, dir_.path()));
}

TEST_F(FileHoldersTest, HoldersInsideTheGameFolderAreAskedToEnd) {
  Holder holder(image_, file_);
  // Text already in names is kept and the new name follows after a comma.
  std::string names = "launcher.exe";
  EXPECT_TRUE(ShutDownFileHolders(file_, game_ + "/", names));
  EXPECT_EQ(names, "launcher.exe, ZORV.exe");
  // EndSignal does not wait, so the child must be over by the time the shut-down returns. SIGTERM
  // shows that it was asked to end and not killed.
  EXPECT_EQ(holder.EndSignal(), SIGTERM);
}

TEST_F(FileHoldersTest, AHolderOutsideTheGameFolderBlocksTheShutDown) {
  Holder game(image_, file_);
  Holder other("/usr/bin/sleep", file_);
  std::string names;
  EXPECT_FALSE(ShutDownFileHolders(file_, game_, names));
  // Both holders are named, the one inside the game folder too, although neither is closed.
  EXPECT_EQ(names, "ZORV.exe, sleep");
  // Gives a signal sent by mistake 100 ms to take effect before both children are checked to be
  // running.
  usleep(100000);
  EXPECT_EQ(game.EndSignal(), 0);
  EXPECT_EQ(other.EndSignal(), 0);
}

TEST_F(FileHoldersTest, TheLauncherItselfIsNeverClosed) {
  // This test program holds the file and its own folder is given as the game folder.
  int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  // Without this descriptor the call would answer false for want of a holder and the test would
  // prove nothing.
  ASSERT_GE(fd, 0);
  std::string self = platform::ProcessImagePath(getpid());
  std::string names;
  EXPECT_FALSE(ShutDownFileHolders(file_, self.substr(0, self.find_last_of('/')), names));
  // The own process is left running but still named, so the caller can tell what keeps the file.
  EXPECT_EQ(names, self.substr(self.find_last_of('/') + 1));
  close(fd);
}

TEST_F(FileHoldersTest, AFileHeldByNoProcessGivesFalse) {
  std::string names = "unchanged";
  // False covers this case as well as a blocked one; the untouched names tell the two apart.
  EXPECT_FALSE(ShutDownFileHolders(file_, game_, names));
  EXPECT_EQ(names, "unchanged");
  EXPECT_FALSE(ShutDownFileHolders(dir_.Sub("missing"), game_, names));
  EXPECT_EQ(names, "unchanged");
}

}  // namespace
