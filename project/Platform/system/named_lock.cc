#include "Platform/system/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/base/error_codes.h"

namespace platform {

namespace {

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string LockPath(const std::string& name, int* error) {
  if (!IsPlainName(name)) {
    *error = kErrorInvalidName;
    return {};
  }
  std::string folder = LockFolder();
  if (folder.empty()) {
    *error = kErrorPathNotFound;
    return {};
  }
  return folder + "/" + name + ".lock";
}

}  // namespace

std::string LockFolder() {
  struct stat info;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
    return runtime;
  // A shared /tmp: the folder must be ours alone, or another user could hold our locks or
  // plant a link in their place.
  std::string folder = "/tmp/ktn-launcher-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0)
    return {};
  return folder;
}

int NamedLock::TryAcquire(const std::string& name, std::unique_ptr<NamedLock>* out) {
  out->reset();
  int error = 0;
  std::string path = LockPath(name, &error);
  if (path.empty()) return error;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return LastWin32Error();
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int code = errno == EWOULDBLOCK ? kErrorAlreadyExists : LastWin32Error();
    close(fd);
    return code;
  }
  out->reset(new NamedLock(fd));
  return 0;
}

NamedLock::~NamedLock() {
  close(fd_);
}

bool IsNamedLockHeld(const std::string& name) {
  int error = 0;
  std::string path = LockPath(name, &error);
  if (path.empty()) return false;
  // Never waits in open(), whatever was put in the lock's place.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // A shared probe: two launchers asking at once do not see each other as the holder.
  int rc;
  while ((rc = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  bool held = rc != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace platform
