/*
 * Translates errno values through one switch; several errno values may share a number, so the way
 * back is not unique.
 */
#include "Platform/base/error_codes.h"

#include <cerrno>

namespace platform {

int Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    // On Linux this is the same value as EAGAIN.
    case EWOULDBLOCK:
      return kErrorLockViolation;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EXDEV:
      return kErrorNotSameDevice;
    default:
      // EIO, which is 5 on Linux, becomes 100005 and is not taken for kErrorAccessDenied.
      return 100000 + err;
  }
}

int LastWin32Error() {
  // Call it right after the failure, before another call can change errno.
  return Win32ErrorFromErrno(errno);
}

}  // namespace platform
