// A tmpfs of a given size mounted on a folder for the life of the object, so that a test
// can show what a drive with that much room does. Mounting needs the right to mount;
// where it is missing ok() is false and the test skips.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace testing_support {

class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& folder, const std::string& size) : folder_(folder) {
    ::mkdir(folder.c_str(), 0755);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool ok() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace testing_support
