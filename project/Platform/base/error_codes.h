// The program's error language is the set of Windows error numbers that its error kinds,
// "errno:%d" texts and retry rules are written in; this maps the system's errno onto it.
#pragma once

namespace platform {

constexpr int kErrorFileNotFound = 2;
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kErrorOutOfMemory = 14;
constexpr int kErrorInvalidData = 13;
constexpr int kErrorNotSameDevice = 17;
constexpr int kErrorReadFault = 30;
constexpr int kErrorSharingViolation = 32;
constexpr int kErrorLockViolation = 33;
constexpr int kErrorHandleDiskFull = 39;
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorDiskFull = 112;
// A name that leads nowhere once its links are followed (a loop of links).
constexpr int kErrorCantResolveFilename = 1921;

// ENOENT 2, ENOTDIR 3, EACCES/EPERM/EROFS 5, ENOMEM 8, EBUSY/ETXTBSY 32, EWOULDBLOCK 33,
// ENOSPC/EDQUOT 112, EXDEV 17; any other errno becomes 100000 + errno so that it never
// reads as a known kind. 0 stays 0.
int Win32ErrorFromErrno(int err);

// Win32ErrorFromErrno of the calling thread's errno.
int LastWin32Error();

}  // namespace platform
