#include "Launcher/core/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "Platform/base/error_codes.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no fixed order.
std::vector<std::string> FolderContents(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileOpsTest, ReadWholeFile) {
  TempDir dir;
  WriteFile(dir.Sub("empty"), "");
  // The length is given because the text holds a NUL, which would otherwise end it after "a".
  std::string binary("a\0b\r\n\xff", 6);
  WriteFile(dir.Sub("binary"), binary);
  ASSERT_EQ(mkfifo(dir.Sub("fifo").c_str(), 0600), 0);

  std::string content = "old";
  EXPECT_TRUE(ReadWholeFile(dir.Sub("empty"), content));
  EXPECT_EQ(content, "");
  EXPECT_TRUE(ReadWholeFile(dir.Sub("binary"), content));
  EXPECT_EQ(content, binary);
  // Missing files, folders and fifos are refused (a fifo without waiting for a writer).
  for (const std::string& path : {dir.Sub("missing"), dir.path(), dir.Sub("fifo")}) {
    // Reset for each path, so that the check below proves a refused read leaves the caller's text
    // alone.
    content = "old";
    EXPECT_FALSE(ReadWholeFile(path, content)) << path;
    EXPECT_EQ(content, "old") << path;
  }
}

TEST(FileOpsTest, WriteWholeFileReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir.Sub("state.json");
  ASSERT_TRUE(WriteWholeFile(path, "first"));
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // Seven bytes: the six letters and a NUL that must reach the file as well.
  EXPECT_TRUE(WriteWholeFile(path, std::string("second\0", 7)));
  EXPECT_EQ(ReadFile(path), std::string("second\0", 7));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600)) << "the old mode is kept";
  // Any temporary file left beside the target would appear here as a second name.
  EXPECT_EQ(FolderContents(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(FileOpsTest, WriteWholeFileFailuresReportFalseAndChangeNothing) {
  TempDir dir;
  // A missing parent folder is not created.
  EXPECT_FALSE(WriteWholeFile(dir.Sub("missing/file"), "x"));
  EXPECT_FALSE(fs::exists(dir.Sub("missing")));
  // A folder in the way.
  fs::create_directory(dir.Sub("folder"));
  EXPECT_FALSE(WriteWholeFile(dir.Sub("folder"), "x"));
  EXPECT_TRUE(fs::is_directory(dir.Sub("folder")));
}

TEST(FileOpsTest, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir.Sub("settings.json");
  WriteFile(path, "old");
  // The file-size limit makes the write itself fail part-way (EFBIG), even for root.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns an
  // error that WriteWholeFile has to handle.
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit limit = saved;
  // 4096 bytes fit and the rest of the 10000 do not. Only the soft limit is lowered, so it can be
  // raised again without privileges.
  limit.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  bool written = WriteWholeFile(path, std::string(10000, 'n'));
  // Limit and signal are restored before the expectations, so that nothing written later in this
  // process runs into them.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(FolderContents(dir.path()), std::vector<std::string>{"settings.json"});
}

// Runs check in a child process without root's right to ignore permissions (as "nobody"
// when the tests run as root); the files it uses must belong to that user.
bool CheckAsUnprivileged(const std::function<bool()>& check, uid_t* uid_out = nullptr) {
  // The uid is handed back through uid_out so that the caller can give files to that user before
  // the real check.
  uid_t uid = geteuid() == 0 ? 65534 : geteuid();
  if (uid_out) *uid_out = uid;
  pid_t child = fork();
  if (child == 0) {
    // The group has to change first: after setuid the process no longer has the right to call
    // setgid for another group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    // _exit skips destructors and exit handlers, so the child neither deletes the parent's TempDir
    // nor flushes its buffered output a second time.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that was killed by a signal counts as a failed check, the same as one that returned
  // false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Does nothing unless the tests run as root; otherwise the files already belong to the right user.
// lchown changes a link itself and not its target.
void GiveTo(const std::string& path, uid_t uid) {
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
  }
}

TEST(FileOpsTest, ReadOnlyFolderOrFileIsNotReplaced) {
  TempDir dir;
  uid_t uid;
  // Run only to learn the uid; the check itself does nothing.
  CheckAsUnprivileged([] { return true; }, &uid);
  // Lets the other user enter the temporary folder, which root owns when the tests run as root.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  WriteFile(dir.Sub("ro/settings"), "old");
  WriteFile(dir.Sub("rw/settings"), "old");
  for (const char* name : {"ro", "ro/settings", "rw", "rw/settings"}) GiveTo(dir.Sub(name), uid);
  // In "ro" the folder refuses new names, so no replacement can be put in it. In "rw" the folder
  // would allow a rename over the file, so the refusal has to come from the file's own 0444 mode.
  ASSERT_EQ(chmod(dir.Sub("ro").c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir.Sub("rw/settings").c_str(), 0444), 0);
  std::string ro = dir.Sub("ro/settings"), rw = dir.Sub("rw/settings");
  // The lambda negates the result: true means that the write was refused and the child ended
  // normally.
  EXPECT_TRUE(CheckAsUnprivileged([&] { return !WriteWholeFile(ro, "new"); }));
  EXPECT_TRUE(CheckAsUnprivileged([&] { return !WriteWholeFile(rw, "new"); }));
  EXPECT_EQ(ReadFile(ro), "old");
  EXPECT_EQ(ReadFile(rw), "old");
  EXPECT_EQ(FolderContents(dir.Sub("ro")), std::vector<std::string>{"settings"});
  EXPECT_EQ(FolderContents(dir.Sub("rw")), std::vector<std::string>{"settings"});
}

TEST(FileOpsTest, ListFilesRecursiveOrderAndSkipAtEveryDepth) {
  TempDir dir;
  WriteFile(dir.Sub("g/b"), "");
  WriteFile(dir.Sub("g/a"), "");
  WriteFile(dir.Sub("g/s/c"), "");
  WriteFile(dir.Sub("g/s/t/d"), "");
  WriteFile(dir.Sub("g/u/save/deep"), "");
  WriteFile(dir.Sub("g/u/save2/e"), "");
  WriteFile(dir.Sub("g/s/save"), "a file named like a skipped folder");
  std::string g = dir.Sub("g");

  std::vector<std::string> list{"held"};
  // Files are appended and the new size of the list is returned: one held entry plus seven files
  // makes 8. The trailing slash on the folder is not doubled in the paths.
  EXPECT_EQ(ListFilesRecursive(g + "/", list, {}), 8);
  std::vector<std::string> all{"held",        g + "/a",     g + "/b",           g + "/s/c",
                               g + "/s/save", g + "/s/t/d", g + "/u/save/deep", g + "/u/save2/e"};
  EXPECT_EQ(list, all);

  list.clear();
  // Skipping compares whole folder names: "t" and "u/save" are left out with their files, while
  // the file "s/save" and the folder "save2" stay. Seven files less two gives 5.
  EXPECT_EQ(ListFilesRecursive(g, list, {"save", "t"}), 5);
  EXPECT_EQ(list, (std::vector<std::string>{g + "/a", g + "/b", g + "/s/c", g + "/s/save",
                                            g + "/u/save2/e"}));

  list.assign({"x", "y"});
  fs::create_directory(dir.Sub("empty"));
  // An empty folder is a success and returns the unchanged size, 2. A missing folder or a plain
  // file gives -1 and leaves the list alone.
  EXPECT_EQ(ListFilesRecursive(dir.Sub("empty"), list, {}), 2);
  EXPECT_EQ(ListFilesRecursive(dir.Sub("missing"), list, {}), -1);
  EXPECT_EQ(ListFilesRecursive(g + "/a", list, {}), -1);
  EXPECT_EQ(list.size(), 2u);
}

TEST(FileOpsTest, ListingDoesNotFollowSymbolicLinks) {
  TempDir dir;
  WriteFile(dir.Sub("outside/secret"), "");
  WriteFile(dir.Sub("g/file"), "");
  fs::create_directory_symlink(dir.Sub("outside"), dir.Sub("g/link"));
  // Following this link would lead back into "g" without end. Both links are listed as entries and
  // not entered.
  fs::create_directory_symlink(dir.Sub("g"), dir.Sub("g/loop"));
  std::vector<std::string> list;
  EXPECT_EQ(ListFilesRecursive(dir.Sub("g"), list, {}), 3);
  EXPECT_EQ(list,
            (std::vector<std::string>{dir.Sub("g/file"), dir.Sub("g/link"), dir.Sub("g/loop")}));
  std::vector<std::string> folders{"stale"};
  fs::create_directory(dir.Sub("g/real"));
  // Unlike ListFilesRecursive, this replaces the list, gives bare names and leaves links to
  // folders out. On failure the list ends up empty.
  EXPECT_EQ(ListSubfolders(dir.Sub("g"), folders), 1);
  EXPECT_EQ(folders, std::vector<std::string>{"real"});
  EXPECT_EQ(ListSubfolders(dir.Sub("missing"), folders), -1);
  EXPECT_TRUE(folders.empty());
}

// The release tools' walk says why it stopped: each failure names the path and carries the
// error number that fits it, and a folder that is not there is no failure.
TEST(FileOpsTest, WalkFollowingLinksReportsWhyItStopped) {
  TempDir dir;
  WriteFile(dir.Sub("outside/big.pak"), "");
  WriteFile(dir.Sub("plain"), "");
  fs::create_directory(dir.Sub("dangling"));
  WriteFile(dir.Sub("dangling/a.pak"), "");
  fs::create_symlink(dir.Sub("gone"), dir.Sub("dangling/b.pak"));
  fs::create_directories(dir.Sub("loop/inner"));
  fs::create_directory_symlink(dir.Sub("loop"), dir.Sub("loop/inner/back"));
  fs::create_directory(dir.Sub("linked"));
  fs::create_directory_symlink(dir.Sub("outside"), dir.Sub("linked/shared"));
  fs::create_symlink(dir.Sub("gone"), dir.Sub("dangling-root"));
  const std::string root = dir.path() + "/";
  const struct {
    const char* folder;
    int code;
    std::string message;
    std::vector<std::string> list;
  } cases[] = {
      {"linked", 0, "", {root + "linked/shared/big.pak"}},
      {"missing", 0, "", {}},
      {"plain", 0, "", {}},
      {"dangling",
       platform::kErrorFileNotFound,
       "dangling symbolic link " + root + "dangling/b.pak",
       {}},
      {"dangling-root",
       platform::kErrorFileNotFound,
       "dangling symbolic link " + root + "dangling-root",
       {}},
      {"loop",
       platform::kErrorCantResolveFilename,
       "symbolic link loop at " + root + "loop/inner/back",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<std::string> list;
    const platform::Result result = ListFilesFollowingLinks(dir.Sub(c.folder), list);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.Ok(), c.code == 0);
    EXPECT_EQ(result.message, c.message);
    if (result.Ok()) {
      EXPECT_EQ(list, c.list);
    }
  }
}

TEST(FileOpsTest, CreateDirectories) {
  TempDir dir;
  // Relative paths below resolve inside the temporary folder while this object lives.
  ScopedWorkingFolder cd(dir.path());
  EXPECT_FALSE(CreateDirectories(""));
  EXPECT_TRUE(CreateDirectories("./a/b"));
  EXPECT_TRUE(fs::is_directory("a/b"));
  // A backslash is part of a folder's name.
  EXPECT_TRUE(CreateDirectories("My\\Game/sub"));
  EXPECT_TRUE(fs::is_directory("My\\Game/sub"));
  EXPECT_FALSE(fs::exists("My/Game"));
  EXPECT_TRUE(CreateDirectories(dir.Sub("x/y/z/")));
  EXPECT_TRUE(fs::is_directory(dir.Sub("x/y/z")));
  // Folders that already exist count as success.
  EXPECT_TRUE(CreateDirectories("a/b"));
  EXPECT_TRUE(IsDirectory("a/b"));
  EXPECT_TRUE(IsDirectory(dir.Sub("a")));
  EXPECT_FALSE(IsDirectory("missing"));
  WriteFile("file", "");
  EXPECT_FALSE(IsDirectory("file"));
  EXPECT_TRUE(IsRegularFile("file"));
  EXPECT_EQ(GetFileSize("file"), 0);
  // -1 keeps a folder apart from an empty file, whose size is 0.
  EXPECT_EQ(GetFileSize("a"), -1);
}

TEST(FileOpsTest, DeleteFolderTreeRemovesReadOnlyFilesButNotLinkTargets) {
  TempDir dir;
  WriteFile(dir.Sub("keep/precious"), "data");
  WriteFile(dir.Sub("tree/ro"), "");
  WriteFile(dir.Sub("tree/sub/deeper/f"), "");
  ASSERT_EQ(chmod(dir.Sub("tree/ro").c_str(), 0444), 0);
  fs::create_directory_symlink(dir.Sub("keep"), dir.Sub("tree/sub/link"));
  fs::create_symlink(dir.Sub("keep/precious"), dir.Sub("tree/filelink"));

  DeleteFolderTree(dir.Sub("tree") + "/");
  // symlink_status looks at the name itself, so a leftover dangling link would be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Sub("tree"))));
  EXPECT_EQ(ReadFile(dir.Sub("keep/precious")), "data");

  // A link named as the tree goes; its target stays.
  fs::create_directory_symlink(dir.Sub("keep"), dir.Sub("alias"));
  DeleteFolderTree(dir.Sub("alias"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Sub("alias"))));
  EXPECT_EQ(ReadFile(dir.Sub("keep/precious")), "data");

  // RemoveFile takes links and files, never folders.
  fs::create_directory_symlink(dir.Sub("keep"), dir.Sub("alias"));
  EXPECT_TRUE(RemoveFile(dir.Sub("alias")));
  EXPECT_FALSE(RemoveFile(dir.Sub("keep")));
  // A file that is already gone counts as removed.
  EXPECT_TRUE(RemoveFile(dir.Sub("missing")));
  EXPECT_EQ(ReadFile(dir.Sub("keep/precious")), "data");

  // Missing folders, files and the empty path are left alone.
  DeleteFolderTree(dir.Sub("missing"));
  DeleteFolderTree(dir.Sub("keep/precious"));
  DeleteFolderTree("");
  EXPECT_EQ(ReadFile(dir.Sub("keep/precious")), "data");
}

TEST(FileOpsTest, DeleteFolderTreeKeepsWhatCannotBeRemoved) {
  TempDir dir;
  uid_t uid;
  CheckAsUnprivileged([] { return true; }, &uid);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  WriteFile(dir.Sub("tree/locked/f"), "");
  WriteFile(dir.Sub("tree/other"), "");
  for (const char* name : {"tree", "tree/locked", "tree/locked/f", "tree/other"})
    GiveTo(dir.Sub(name), uid);
  // Without write permission on "locked", the file in it cannot be unlinked. The deletion must
  // still go on to "other".
  ASSERT_EQ(chmod(dir.Sub("tree/locked").c_str(), 0555), 0);
  std::string tree = dir.Sub("tree");
  EXPECT_TRUE(CheckAsUnprivileged([&] {
    DeleteFolderTree(tree);
    // Tells only that the child got through the call; the parent checks the outcome on disk.
    return true;
  }));
  EXPECT_TRUE(fs::exists(dir.Sub("tree/locked/f")));
  EXPECT_FALSE(fs::exists(dir.Sub("tree/other")));
}

TEST(FileOpsTest, ReadHandleToBufferNeedsEveryByte) {
  TempDir dir;
  WriteFile(dir.Sub("f"), "0123456789");
  size_t count = 0;
  auto buffer = ReadHandleToBuffer(open(dir.Sub("f").c_str(), O_RDONLY), 10, &count);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), 10), "0123456789");
  EXPECT_EQ(count, 10u);
  count = 0;
  // Ten bytes are there and eleven are wanted, so the result is null and count does not report the
  // partial read.
  EXPECT_FALSE(ReadHandleToBuffer(open(dir.Sub("f").c_str(), O_RDONLY), 11, &count));
  EXPECT_EQ(count, 0u);

  // A pipe delivers its bytes in pieces; they are gathered.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    EXPECT_EQ(write(fds[1], "abc", 3), 3);
    // The pause makes it likely that the first read returns only "abc", so the helper has to read
    // again for "de".
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(fds[1], "de", 2), 2);
    close(fds[1]);
  });
  buffer = ReadHandleToBuffer(fds[0], 5, nullptr);
  writer.join();
  ASSERT_TRUE(buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), 5), "abcde");
  // The helper takes over the descriptor, so closing it again must fail.
  EXPECT_EQ(close(fds[0]), -1) << "the descriptor is closed";
}

}  // namespace
