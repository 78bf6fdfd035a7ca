#include "Launcher/core/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Launcher/core/paths.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"

namespace ktn {

namespace {

constexpr size_t kCopyChunk = 1 << 20;

// Copies the rest of in to out; 0 or a Win32 error.
int CopyContent(int in, int out) {
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const int64_t got = platform::ReadFully(in, buffer.data(), kCopyChunk);
    if (got < 0) return platform::LastWin32Error();
    if (got > 0 && platform::WriteFully(out, buffer.data(), got) != got) {
      return platform::LastWin32Error();
    }
    if (got < static_cast<int64_t>(kCopyChunk)) return 0;
  }
}

}  // namespace

int CopyFileReplacing(const std::string& source, const std::string& target, bool runBit) {
  if (source.empty() || target.empty()) return platform::kErrorFileNotFound;
  const int in = platform::OpenRegularFileForReading(source, false);
  if (in < 0) {
    // A link, a folder or a special file at source is refused as Windows refuses a folder.
    return errno == ELOOP || errno == EISDIR || errno == EINVAL ? platform::kErrorAccessDenied
                                                                : platform::LastWin32Error();
  }
  struct stat st;
  if (::fstat(in, &st) != 0) {
    const int error = platform::LastWin32Error();
    ::close(in);
    return error;
  }
  std::string folder, name;
  std::string temporary = SplitPath(target, folder, name) ? folder : std::string(".");
  temporary += "/.ktn-copy-XXXXXX";
  const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    const int error = platform::LastWin32Error();
    ::close(in);
    return error;
  }
  int error = CopyContent(in, out);
  ::close(in);
  mode_t mode = st.st_mode & 07777;
  if (runBit) mode |= (mode & 0444) >> 2;
  if (error == 0 && ::fchmod(out, mode) != 0) error = platform::LastWin32Error();
  if (error == 0 && ::fsync(out) != 0) error = platform::LastWin32Error();
  if (::close(out) != 0 && error == 0) error = platform::LastWin32Error();
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = platform::LastWin32Error();
  }
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

int MoveFileReplacing(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return platform::kErrorFileNotFound;
  if (::rename(source.c_str(), target.c_str()) == 0) return 0;
  // A folder in target's place is refused as Windows refuses it.
  return errno == EISDIR ? platform::kErrorAccessDenied : platform::LastWin32Error();
}

bool MoveFileWhereNone(const std::string& source, const std::string& target) {
  return !source.empty() && !target.empty() &&
         ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

bool HasRunBit(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool IsProgramHead(const char* head, int64_t count) {
  return (count >= 4 && std::memcmp(head,
                                    "\x7f"
                                    "ELF",
                                    4) == 0) ||
         (count >= 2 && head[0] == '#' && head[1] == '!');
}

unsigned RunBitsAdded(unsigned mode) {
  return (mode & 07777) | ((mode & 0444) >> 2);
}

void GrantRunBit(const std::string& path, bool keep) {
  const int fd = platform::OpenRegularFileForReading(path, false);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    bool program = keep;
    if (!program) {
      char head[4] = {};
      program = IsProgramHead(head, ::pread(fd, head, sizeof(head), 0));
    }
    const mode_t bits = (st.st_mode & 0444) >> 2;
    if (program && (st.st_mode & bits) != bits) ::fchmod(fd, RunBitsAdded(st.st_mode));
  }
  ::close(fd);
}

namespace {

void StepBack(timespec& time) {
  if (time.tv_nsec > 0) {
    time.tv_nsec -= 1;
  } else {
    time.tv_sec -= 1;
    time.tv_nsec = 999999999;
  }
}

}  // namespace

bool StepBackModificationTime(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  StepBack(times[1]);
  return ::futimens(fd, times) == 0;
}

bool StepBackModificationTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  StepBack(times[1]);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

void LeaveAsChecked(const std::string& path) {
  GrantRunBit(path, false);
  StepBackModificationTime(path);
}

}  // namespace ktn
