/*
 * File, shell and environment helpers for tests. TempDir makes a unique folder and removes it at
 * the end of its life, and UseDesktopFoldersBelow builds on one to redirect the process's desktop
 * folders. Destructors use the error_code forms of the filesystem calls, so a failed cleanup does
 * not throw.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ktn-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, hence the writable string rather than a
  // literal.
  char* made = mkdtemp(pattern.data());
  if (!made) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = made;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before the iterator steps into the folder, so a locked one is opened in time. Links are
    // left out because changing permissions follows them, possibly to a folder outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out.good()) << path;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives "", just like an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes the word, adds an escaped quote
  // and reopens: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string RunCommand(const std::string& command, int* exitCode) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  int status = pclose(pipe);
  // -1 stands for a command that did not exit normally, such as a shell killed by a signal.
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

ScopedWorkingFolder::ScopedWorkingFolder(const std::string& folder) {
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

void UseDesktopFoldersBelow(const TempDir& dir) {
  std::filesystem::create_directories(dir.Sub("home"));
  std::filesystem::create_directories(dir.Sub("run"));
  // Replaces the mode with 0700, as the XDG rules want the runtime folder open to its owner alone.
  std::filesystem::permissions(dir.Sub("run"), std::filesystem::perms::owner_all);
  // These settings are not undone, so they outlast dir.
  setenv("HOME", dir.Sub("home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.Sub("run").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.Sub("home/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", dir.Sub("home/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", dir.Sub("home/.cache").c_str(), 1);
}

}  // namespace testing_support
