// Named locks between processes: an flock on "<name>.lock" in the lock folder. The kernel
// drops the lock when its holder ends, however it ends, so a crash never blocks the next
// start.
#pragma once

#include <memory>
#include <string>

namespace platform {

// The launcher's single-instance lock and the lock that a running game holds.
inline constexpr char kLauncherInstanceLock[] = "_KTN_LAUNCHER_KOREA";
inline constexpr char kGameInstanceLock[] = "_Zorv_Instance_";

// Another process holds the lock (the Windows "already exists").
constexpr int kErrorAlreadyExists = 183;
// The name is not a plain file name.
constexpr int kErrorInvalidName = 123;

// $XDG_RUNTIME_DIR when it is set and a folder; else a folder under /tmp that only we can
// reach (created with mode 0700; refused when it is a link, someone else's, or open to
// others). "" when there is no usable folder.
std::string LockFolder();

class NamedLock {
 public:
  // Takes the lock exclusively without waiting, creating its file when needed. 0 with *out
  // set, kErrorAlreadyExists while another process holds it, or another error code.
  static int TryAcquire(const std::string& name, std::unique_ptr<NamedLock>* out);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

 private:
  explicit NamedLock(int fd) : fd_(fd) {}
  int fd_;
};

// Whether another process holds the lock now. Creates nothing: a missing file means that
// nobody holds it.
bool IsNamedLockHeld(const std::string& name);

}  // namespace platform
