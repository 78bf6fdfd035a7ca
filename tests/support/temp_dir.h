// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes away.
#pragma once

#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a whole file, creating its parent folders; aborts the test on failure.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// Runs a shell command line (tests only) and returns its standard output.
std::string RunCommand(const std::string& command, int* exitCode = nullptr);
// The text as one word of a shell command line.
std::string ShellQuote(const std::string& text);

// Points HOME, XDG_RUNTIME_DIR and the XDG base folders of the process, and so of the
// programs it starts, at folders below dir ("home", "run"), never at the user's own desktop.
void UseDesktopFoldersBelow(const TempDir& dir);

// Changes the working folder for the life of the object.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder);
  ~ScopedWorkingFolder();

 private:
  std::string previous_;
};

}  // namespace testing_support
