#include "Launcher/engine/patch/patcher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "Launcher/core/file_ops.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"

namespace ktn {

namespace {

constexpr char kPatchMagic[8] = {'B', 'S', 'D', 'I', 'F', 'N', '4', '0'};
constexpr int kOpenAttempts = 3;
constexpr auto kOpenRetryWait = std::chrono::milliseconds(1000);

bool Stopped(const std::atomic<bool>* stop) {
  return stop && stop->load(std::memory_order_relaxed);
}

struct PatchHeader {
  int64_t controlLength = 0;
  int64_t diffLength = 0;
  int64_t newSize = 0;
};

// The in-memory patcher's diagnostics go to the standard error stream, where the program's
// other diagnostics go; only the result codes reach the caller.
void PrintDiagnostic(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// False for a short content, a wrong magic, or a length that is negative or too large. With
// a patch name the in-memory patcher's diagnostic is printed, naming the patch in it.
bool ReadPatchHeader(const uint8_t* patch, int64_t patchLength, PatchHeader& header,
                     const char* patchName = nullptr) {
  if (patchLength < kPatchHeaderSize) {
    if (patchName) PrintDiagnostic(std::string("fread(") + patchName + ")");
    return false;
  }
  const bool valid = std::memcmp(patch, kPatchMagic, sizeof kPatchMagic) == 0 &&
                     DecodePatchInteger(patch + 8, header.controlLength) &&
                     DecodePatchInteger(patch + 16, header.diffLength) &&
                     DecodePatchInteger(patch + 24, header.newSize) && header.controlLength >= 0 &&
                     header.diffLength >= 0 && header.newSize >= 0;
  if (!valid && patchName) PrintDiagnostic("Corrupt patch\n");
  return valid;
}

// dst[i] += src[i] modulo 256, sixteen bytes at a time.
void AddBytes(uint8_t* dst, const uint8_t* src, int64_t n) {
  typedef uint8_t Block __attribute__((vector_size(16)));
  int64_t i = 0;
  for (; i + static_cast<int64_t>(sizeof(Block)) <= n; i += sizeof(Block)) {
    Block a, b;
    std::memcpy(&a, dst + i, sizeof a);
    std::memcpy(&b, src + i, sizeof b);
    a += b;
    std::memcpy(dst + i, &a, sizeof a);
  }
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(dst[i] + src[i]);
}

// Opens with the patcher's retry rule: files in use or denied get three attempts in all,
// a second apart. Returns the descriptor or -1 with error set.
template <typename OpenFn>
int OpenWithRetry(OpenFn openFile, int& error) {
  for (int attempt = 1;; ++attempt) {
    int fd = openFile(error);
    if (fd >= 0) return fd;
    bool inUse = error == platform::kErrorSharingViolation ||
                 error == platform::kErrorLockViolation || error == platform::kErrorAccessDenied;
    if (!inUse || attempt >= kOpenAttempts) return -1;
    std::this_thread::sleep_for(kOpenRetryWait);
  }
}

int OpenOldFile(const std::string& path, int& error) {
  int fd = platform::OpenRegularFileForReading(path);
  if (fd < 0) {
    error = errno == EISDIR || errno == EINVAL ? platform::kErrorAccessDenied
                                               : platform::LastWin32Error();
  }
  return fd;
}

int CreateNewFile(const std::string& path, int& error) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) error = platform::LastWin32Error();
  return fd;
}

int64_t FileSizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// True when both paths exist and name one file: creating the new file would then cut the
// old one to nothing before a byte of it is read.
bool NameOneFile(const std::string& oldPath, const std::string& newPath) {
  struct stat oldStat, newStat;
  return stat(oldPath.c_str(), &oldStat) == 0 && stat(newPath.c_str(), &newStat) == 0 &&
         oldStat.st_dev == newStat.st_dev && oldStat.st_ino == newStat.st_ino;
}

// The decompressed length stored in the patch's head (read at offset 0, the file position
// stays) is no more than a patch for expectedSize bytes can need, checked before the
// in-memory patcher takes memory for it. A head that cannot be read passes: the patch
// reader then refuses it with its own verdict.
bool StoredLengthFits(int patchFile, int64_t expectedSize) {
  if (expectedSize < 0) return true;
  uint8_t field[4];
  if (platform::ReadFully(patchFile, field, sizeof field, 0) != sizeof field) return true;
  const int64_t stored = int64_t{field[0]} | int64_t{field[1]} << 8 | int64_t{field[2]} << 16 |
                         int64_t{field[3]} << 24;
  return stored <= PatchContentLimit(expectedSize);
}

// A new file left unfinished would hold a wrong file, possibly a large one, in the update
// folder; so it is removed, when it is a regular file (never a device it was pointed at).
bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// One part of a run, at most one chunk long: n patch bytes (plus the old file's bytes
// for a diff run) written to the new file at newPosition. Old bytes are added where the
// old file has them, each at its own offset; positions outside the old file add nothing.
// Returns n, or -1 patch too short, -2/-3 old file read failed or short, -4/-5 write
// failed or short.
int64_t CopyAddChunk(PatchStream::Cursor& cursor, int64_t n, int newFile, int64_t newPosition,
                     int oldFile, int64_t oldPosition, int64_t oldSize, uint8_t* buffer,
                     uint8_t* oldBuffer) {
  if (cursor.Read(buffer, n) < n) return -1;
  if (oldFile >= 0) {
    int64_t begin = std::max<int64_t>(oldPosition, 0);
    int64_t end = std::min(oldPosition + n, oldSize);
    if (end > begin) {
      int64_t count = end - begin;
      int64_t r = platform::ReadFully(oldFile, oldBuffer, count, begin);
      if (r < 0) return -2;
      if (r < count) return -3;
      AddBytes(buffer + (begin - oldPosition), oldBuffer, count);
    }
  }
  int64_t w = platform::WriteFully(newFile, buffer, n, newPosition);
  if (w < 0) return -4;
  if (w < n) return -5;
  return n;
}

// A whole run in chunks; oldFile is -1 for an extra run. Returns n, -1 when a full chunk
// failed or stop was found set after it, -2 when the remainder failed.
int64_t CopyAddRun(PatchStream::Cursor& cursor, int64_t n, int newFile, int64_t newPosition,
                   int oldFile, int64_t oldSize, int64_t oldPosition, uint8_t* buffer,
                   uint8_t* oldBuffer, int64_t chunkSize, const std::atomic<bool>* stop) {
  for (int64_t chunks = n / chunkSize; chunks > 0; --chunks) {
    if (CopyAddChunk(cursor, chunkSize, newFile, newPosition, oldFile, oldPosition, oldSize, buffer,
                     oldBuffer) != chunkSize)
      return -1;
    newPosition += chunkSize;
    oldPosition += chunkSize;
    if (Stopped(stop)) return -1;
  }
  int64_t rest = n % chunkSize;
  if (rest != 0 && CopyAddChunk(cursor, rest, newFile, newPosition, oldFile, oldPosition, oldSize,
                                buffer, oldBuffer) != rest)
    return -2;
  return n;
}

}  // namespace

int64_t PatchContentLimit(int64_t expectedSize) {
  constexpr int64_t kControlAllowance = int64_t{1} << 20;
  return kPatchHeaderSize + 2 * std::max<int64_t>(expectedSize, 0) + kControlAllowance;
}

bool DecodePatchInteger(const uint8_t* p, int64_t& value) {
  uint64_t magnitude = 0;
  for (int i = 6; i >= 0; --i) magnitude = magnitude << 8 | p[i];
  magnitude |= uint64_t{p[7] & 0x7Fu} << 56;
  if (magnitude >= static_cast<uint64_t>(kPatchLengthLimit)) return false;
  value = (p[7] & 0x80) ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int ReadPatchFile(int fd, std::unique_ptr<uint8_t[]>& content, int64_t& length, int& error) {
  int64_t decompressedLength = 0, compressedLength = 0;
  int r = ReadPatchHead(fd, decompressedLength, compressedLength, error);
  if (r < 0) return r;

  if (compressedLength >= kPatchLengthLimit) {
    error = platform::kErrorNotEnoughMemory;
    return -5;
  }
  if (decompressedLength >= kPatchLengthLimit) {
    error = platform::kErrorNotEnoughMemory;
    return -7;
  }
  std::unique_ptr<uint8_t[]> compressed(new (std::nothrow) uint8_t[compressedLength]);
  if (!compressed) {
    error = platform::kErrorNotEnoughMemory;
    return -5;
  }
  const int64_t got = platform::ReadFully(fd, compressed.get(), compressedLength);
  if (got < 0) {
    error = platform::LastWin32Error();
    return -5;
  }
  if (got < compressedLength) return -6;

  int64_t capacity = decompressedLength + 1000;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
  if (!buffer) {
    error = platform::kErrorNotEnoughMemory;
    return -7;
  }
  uLongf produced = capacity;
  int z = uncompress(buffer.get(), &produced, compressed.get(), compressedLength);
  if (z == Z_BUF_ERROR) {
    buffer.reset();
    capacity = 2 * decompressedLength;
    buffer.reset(new (std::nothrow) uint8_t[capacity]);
    if (!buffer) {
      error = platform::kErrorNotEnoughMemory;
      return -7;
    }
    produced = capacity;
    z = uncompress(buffer.get(), &produced, compressed.get(), compressedLength);
  }
  // A body shorter than its stored length would leave the tail of the buffer unset.
  if (z != Z_OK || static_cast<int64_t>(produced) < decompressedLength) return -7;
  content = std::move(buffer);
  length = decompressedLength;
  return 1;
}

int ApplyPatchStreaming(int oldFile, int64_t oldSize, int newFile, int64_t newSize,
                        const PatchStream& patch, int& detail, const std::atomic<bool>* stop,
                        int64_t chunkSize) {
  detail = 0;
  if (chunkSize < 1) return -10;
  const int64_t patchLength = patch.length();
  PatchHeader header;
  if (!ReadPatchHeader(patch.head(), patchLength, header)) return -6;
  const int64_t diffStart = kPatchHeaderSize + header.controlLength;
  if (diffStart > patchLength) return -8;
  const int64_t extraStart = diffStart + header.diffLength;
  if (extraStart > patchLength) return -9;

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunkSize]);
  if (!buffer) return -10;
  std::unique_ptr<uint8_t[]> oldBuffer(new (std::nothrow) uint8_t[chunkSize]);
  if (!oldBuffer) return -11;
  std::unique_ptr<PatchStream::Cursor> control = patch.CursorAt(kPatchHeaderSize);
  std::unique_ptr<PatchStream::Cursor> diff = patch.CursorAt(diffStart);
  std::unique_ptr<PatchStream::Cursor> extra = patch.CursorAt(extraStart);
  if (!control || !diff || !extra) return -11;

  int64_t controlPosition = kPatchHeaderSize;
  int64_t newPosition = 0;
  int64_t oldPosition = 0;
  while (newPosition < newSize) {
    uint8_t triple[24];
    if (controlPosition + 24 > diffStart || control->Read(triple, 24) != 24) {
      detail = kPatchLoopControlCut;
      break;
    }
    controlPosition += 24;
    int64_t run[3] = {0, 0, 0};
    bool inRange = true;
    for (int i = 0; i < 3; ++i) inRange = DecodePatchInteger(triple + 8 * i, run[i]) && inRange;
    const int64_t x = run[0], y = run[1], z = run[2];
    if (!inRange || x < 0 || y < 0 || newPosition + x > newSize) {
      detail = kPatchLoopBadRun;
      break;
    }
    if (CopyAddRun(*diff, x, newFile, newPosition, oldFile, oldSize, oldPosition, buffer.get(),
                   oldBuffer.get(), chunkSize, stop) < 0) {
      detail = kPatchLoopDiffFailed;
      break;
    }
    if (newPosition + x + y > newSize) {
      detail = kPatchLoopExtraTooLong;
      break;
    }
    if (CopyAddRun(*extra, y, newFile, newPosition + x, -1, 0, 0, buffer.get(), oldBuffer.get(),
                   chunkSize, stop) < 0) {
      detail = kPatchLoopExtraFailed;
      break;
    }
    if (Stopped(stop)) {
      detail = kPatchLoopCancelled;
      break;
    }
    oldPosition += x + z;
    newPosition += x + y;
  }
  return detail < 0 ? -12 : 0;
}

int PatchFileStreaming(const std::string& oldPath, const std::string& newPath,
                       const std::string& patchPath, int64_t expectedSize, int& detail,
                       const std::atomic<bool>* stop) {
  detail = 0;
  const int patchFile = platform::OpenRegularFileForReading(patchPath);
  if (patchFile < 0) {
    detail = platform::LastWin32Error();
    return -1;
  }
  // The patch file stays open while its blocks are read. Reading it through holds no more
  // than a few small buffers, so a content too large for the entry is refused after that.
  PatchStream patch;
  int error = 0;
  if (patch.Open(patchFile, error) <= 0) {
    close(patchFile);
    detail = error != 0 ? error : kPatchErrorUnreadable;
    return -1;
  }
  PatchHeader header;
  if (!ReadPatchHeader(patch.head(), patch.length(), header) ||
      (expectedSize >= 0 &&
       (header.newSize != expectedSize || patch.length() > PatchContentLimit(expectedSize)))) {
    close(patchFile);
    detail = kPatchErrorBadHeader;
    return -2;
  }
  if (NameOneFile(oldPath, newPath)) {
    close(patchFile);
    detail = kPatchErrorSameFile;
    return -4;
  }
  int oldFile = OpenWithRetry([&](int& e) { return OpenOldFile(oldPath, e); }, error);
  if (oldFile < 0) {
    close(patchFile);
    detail = error;
    return -3;
  }
  const int64_t oldSize = FileSizeOf(oldFile);
  int newFile = OpenWithRetry([&](int& e) { return CreateNewFile(newPath, e); }, error);
  if (newFile < 0) {
    detail = error;
    close(oldFile);
    close(patchFile);
    return -4;
  }
  int result = ApplyPatchStreaming(oldFile, std::max<int64_t>(oldSize, 0), newFile, header.newSize,
                                   patch, detail, stop);
  if (result != 0 && IsRegularFile(newFile)) unlink(newPath.c_str());
  close(newFile);
  close(oldFile);
  close(patchFile);
  return result;
}

int ApplyPatchInMemory(const uint8_t* oldData, int64_t oldSize, uint8_t* newData, int64_t newSize,
                       const uint8_t* patch, int64_t patchLength) {
  PatchHeader header;
  if (!ReadPatchHeader(patch, patchLength, header, "patchfile")) return -1;
  if (header.newSize != newSize) {
    PrintDiagnostic("Corrupt param of newsize\n");
    return -1;
  }
  const int64_t diffStart = kPatchHeaderSize + header.controlLength;
  const int64_t extraStart = diffStart + header.diffLength;
  for (int64_t offset : {diffStart, extraStart}) {
    if (offset > patchLength) {
      PrintDiagnostic("fseeko(patchfile, " + std::to_string(offset) + ")");
      return -1;
    }
  }

  int64_t controlPosition = kPatchHeaderSize;
  int64_t diffPosition = diffStart;
  int64_t extraPosition = extraStart;
  int64_t newPosition = 0;
  int64_t oldPosition = 0;
  while (newPosition < newSize) {
    int64_t control[3] = {0, 0, 0};
    bool valid = controlPosition + 24 <= diffStart;
    for (int i = 0; valid && i < 3; ++i, controlPosition += 8)
      valid = DecodePatchInteger(patch + controlPosition, control[i]);
    const int64_t x = control[0], y = control[1];
    if (!valid || x < 0 || y < 0 || newPosition + x > newSize || x > patchLength - diffPosition) {
      PrintDiagnostic("Corrupt patch\n");
      return -1;
    }
    std::memcpy(newData + newPosition, patch + diffPosition, x);
    diffPosition += x;
    const int64_t begin = std::max<int64_t>(oldPosition, 0);
    const int64_t end = std::min(oldPosition + x, oldSize);
    if (end > begin)
      AddBytes(newData + newPosition + (begin - oldPosition), oldData + begin, end - begin);
    newPosition += x;
    if (newPosition + y > newSize || y > patchLength - extraPosition) {
      PrintDiagnostic("Corrupt patch\n");
      return -1;
    }
    std::memcpy(newData + newPosition, patch + extraPosition, y);
    extraPosition += y;
    newPosition += y;
    oldPosition += x + control[2];
  }
  return 0;
}

int PatchFileInMemory(const std::string& oldPath, const std::string& newPath,
                      const std::string& patchPath, int64_t expectedSize) {
  std::unique_ptr<uint8_t[]> content;
  int64_t length = 0;
  int patchFile = platform::OpenRegularFileForReading(patchPath);
  if (patchFile < 0) return -1;
  // The content and the new file are held whole, so their sizes come from the entry, never
  // from the patch alone.
  if (!StoredLengthFits(patchFile, expectedSize)) {
    close(patchFile);
    PrintDiagnostic("Corrupt patch length for new size " + std::to_string(expectedSize) + "\n");
    return -1;
  }
  int error = 0;
  int r = ReadPatchFile(patchFile, content, length, error);
  close(patchFile);
  if (r <= 0) return -1;

  PatchHeader header;
  if (!ReadPatchHeader(content.get(), length, header, patchPath.c_str())) return -1;
  if (expectedSize >= 0 && header.newSize != expectedSize) {
    PrintDiagnostic("Corrupt param of newsize\n");
    return -1;
  }
  if (NameOneFile(oldPath, newPath)) {
    PrintDiagnostic("old and new file are one file: " + newPath);
    return -1;
  }

  std::unique_ptr<uint8_t[]> oldData;
  size_t oldSize = 0;
  int oldFile = OpenOldFile(oldPath, error);
  if (oldFile >= 0) {
    int64_t size = FileSizeOf(oldFile);
    if (size >= 0) {
      oldData = ReadHandleToBuffer(oldFile, static_cast<size_t>(size), &oldSize);
    } else {
      close(oldFile);
    }
  }
  if (!oldData) {
    PrintDiagnostic("old file: " + oldPath);
    return -1;
  }

  std::unique_ptr<uint8_t[]> newData(new (std::nothrow) uint8_t[header.newSize + 1]);
  if (!newData) {
    PrintDiagnostic("Failed to allocate memory for new");
    return -1;
  }
  if (ApplyPatchInMemory(oldData.get(), static_cast<int64_t>(oldSize), newData.get(),
                         header.newSize, content.get(), length) != 0) {
    PrintDiagnostic("bapatch failed:");
    return -1;
  }
  content.reset();
  oldData.reset();

  int newFile = CreateNewFile(newPath, error);
  if (newFile < 0) {
    PrintDiagnostic("failed to write new file: " + newPath);
    return -1;
  }
  int64_t written = platform::WriteFully(newFile, newData.get(), header.newSize);
  const bool regular = IsRegularFile(newFile);
  bool closed = close(newFile) == 0;
  if ((written != header.newSize || !closed) && regular) unlink(newPath.c_str());
  if (written < 0 || !closed) {
    PrintDiagnostic("failed to write to new file: " + newPath);
    return -1;
  }
  if (written < header.newSize) {
    PrintDiagnostic("failed to write to new file: " + newPath + ", diff size(" +
                    std::to_string(static_cast<unsigned>(written)) + ":" +
                    std::to_string(static_cast<unsigned>(header.newSize)) + ")");
    return -1;
  }
  return 0;
}

}  // namespace ktn
