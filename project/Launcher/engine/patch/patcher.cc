#include "Launcher/engine/patch/patcher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"

namespace ktn {

namespace {

constexpr char kPatchMagic[8] = {'B', 'S', 'D', 'I', 'F', 'N', '4', '0'};
// Counts the first try too: with three attempts there are two waits, so at most about two seconds
// are spent sleeping.
constexpr int kOpenAttempts = 3;
constexpr auto kOpenRetryWait = std::chrono::milliseconds(1000);

// A null flag means the work cannot be cancelled. Relaxed order is enough because the flag carries
// no other data that must become visible with it.
bool Stopped(const std::atomic<bool>* stop) {
  return stop && stop->load(std::memory_order_relaxed);
}

// The three integers stored after the 8-byte magic, at offsets 8, 16 and 24. The control block
// begins at 32, the diff block follows it, and the extra block takes the rest, so its length is
// not stored.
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
  // Must come first: the checks below read 32 bytes from patch without looking at its length
  // again.
  if (patchLength < kPatchHeaderSize) {
    if (patchName) PrintDiagnostic(std::string("fread(") + patchName + ")");
    return false;
  }
  // Evaluation stops at the first bad field, so header is complete only when this is true. Each
  // accepted length is below 2^31, so the callers' sums of offsets cannot overflow 64 bits.
  const bool valid = std::memcmp(patch, kPatchMagic, sizeof kPatchMagic) == 0 &&
                     DecodePatchInteger(patch + 8, header.controlLength) &&
                     DecodePatchInteger(patch + 16, header.diffLength) &&
                     DecodePatchInteger(patch + 24, header.newSize) && header.controlLength >= 0 &&
                     header.diffLength >= 0 && header.newSize >= 0;
  if (!valid && patchName) PrintDiagnostic("Corrupt patch\n");
  return valid;
}

// out[i] = a[i] + b[i] modulo 256, 32 bytes at a time; out may be a.
void AddBytes(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t n) {
  typedef uint8_t Block __attribute__((vector_size(32)));
  int64_t i = 0;
  for (; i + static_cast<int64_t>(sizeof(Block)) <= n; i += sizeof(Block)) {
    Block x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    x += y;
    std::memcpy(out + i, &x, sizeof x);
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] + b[i]);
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
    // Errors outside the in-use group, such as a missing file, return at once, since waiting would
    // not change them. The sleep blocks the calling thread.
    if (!inUse || attempt >= kOpenAttempts) return -1;
    std::this_thread::sleep_for(kOpenRetryWait);
  }
}

int OpenOldFile(const std::string& path, int& error) {
  int fd = platform::OpenRegularFileForReading(path);
  if (fd < 0) {
    // Mapping these two to access denied also puts them in the group OpenWithRetry tries again.
    // errno is tested before any other call can change it.
    error = errno == EISDIR || errno == EINVAL ? platform::kErrorAccessDenied
                                               : platform::LastWin32Error();
  }
  return fd;
}

// O_TRUNC empties an existing file as soon as it is opened. The streaming patcher still reads the
// old file at that point, so its two paths must not name the same file.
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
// for a diff run) written to the new file at newPosition, through buffers of pieceSize.
// Old bytes are added where the old file has them, each at its own offset; positions
// outside the old file add nothing. Returns n, or -1 patch too short, -2/-3 old file read
// failed or short, -4/-5 write failed or short.
int64_t CopyAddChunk(PatchStream::Cursor& cursor, int64_t n, int newFile, int64_t newPosition,
                     int oldFile, int64_t oldPosition, int64_t oldSize, uint8_t* buffer,
                     uint8_t* oldBuffer, int64_t pieceSize) {
  for (int64_t done = 0; done < n;) {
    const int64_t piece = std::min(pieceSize, n - done);
    const int64_t at = oldPosition + done;
    if (cursor.Read(buffer, piece) < piece) return -1;
    if (oldFile >= 0) {
      int64_t begin = std::max<int64_t>(at, 0);
      int64_t end = std::min(at + piece, oldSize);
      if (end > begin) {
        int64_t count = end - begin;
        int64_t r = platform::ReadFully(oldFile, oldBuffer, count, begin);
        if (r < 0) return -2;
        if (r < count) return -3;
        AddBytes(buffer + (begin - at), buffer + (begin - at), oldBuffer, count);
      }
    }
    int64_t w = platform::WriteFully(newFile, buffer, piece, newPosition + done);
    if (w < 0) return -4;
    if (w < piece) return -5;
    done += piece;
  }
  return n;
}

// A whole run in chunks; oldFile is -1 for an extra run. Returns n, -1 when a full chunk
// failed or stop was found set after it, -2 when the remainder failed.
int64_t CopyAddRun(PatchStream::Cursor& cursor, int64_t n, int newFile, int64_t newPosition,
                   int oldFile, int64_t oldSize, int64_t oldPosition, uint8_t* buffer,
                   uint8_t* oldBuffer, int64_t chunkSize, int64_t pieceSize,
                   const std::atomic<bool>* stop) {
  for (int64_t chunks = n / chunkSize; chunks > 0; --chunks) {
    if (CopyAddChunk(cursor, chunkSize, newFile, newPosition, oldFile, oldPosition, oldSize, buffer,
                     oldBuffer, pieceSize) != chunkSize)
      return -1;
    newPosition += chunkSize;
    oldPosition += chunkSize;
    if (Stopped(stop)) return -1;
  }
  int64_t rest = n % chunkSize;
  if (rest != 0 && CopyAddChunk(cursor, rest, newFile, newPosition, oldFile, oldPosition, oldSize,
                                buffer, oldBuffer, pieceSize) != rest)
    return -2;
  return n;
}

// The one-pass way. The stream is decompressed once, on the calling thread, into a few
// slots that a second thread turns into writes: each diff run is summed with the old file
// and written when the stream reaches it, each extra run likewise, so the runs land out of
// order in a new file that nobody sees until it is complete.
constexpr int64_t kOnePassInputSize = 256 << 10;
constexpr int64_t kSlotSize = 1 << 20;
constexpr int kSlotCount = 4;
// The control block is held whole: 8 MiB are some 350 000 triples, far more than a real
// patch has. A larger one goes the careful way, which reads it through a window.
constexpr int64_t kHeldControlLimit = 8 << 20;

// Writes at contiguous positions gathered into one, so short runs cost few calls.
class WriteGather {
 public:
  explicit WriteGather(int file) : file_(file), data_(new (std::nothrow) uint8_t[kSlotSize]) {}
  bool ready() const { return data_ != nullptr; }

  // Room for n bytes (at most kSlotSize) that go to position; null when a write failed.
  uint8_t* Room(int64_t position, int64_t n) {
    if ((position != position_ + length_ || length_ + n > kSlotSize) && !Flush()) return nullptr;
    if (length_ == 0) position_ = position;
    uint8_t* room = data_.get() + length_;
    length_ += n;
    return room;
  }

  bool Flush() {
    if (length_ == 0) return true;
    const bool written = platform::WriteFully(file_, data_.get(), length_, position_) == length_;
    length_ = 0;
    return written;
  }

 private:
  int file_;
  std::unique_ptr<uint8_t[]> data_;
  int64_t position_ = 0;
  int64_t length_ = 0;
};

// Where the content of one block goes: the run it is filling, that run's place in the new
// and the old file, and the triple that comes next.
struct RunWalk {
  int64_t next = 0;
  int64_t newBase = 0, oldBase = 0;  // the next triple's places
  int64_t length = 0, done = 0;
  int64_t newPosition = 0, oldPosition = 0;
};

// Takes the content in order and writes the runs; false as soon as the patch is one the
// careful way must judge.
class RunWriter {
 public:
  RunWriter(int oldFile, int64_t oldSize, int newFile, int64_t length, int64_t expectedSize)
      : oldFile_(oldFile),
        oldSize_(oldSize),
        length_(length),
        expectedSize_(expectedSize),
        diffOut_(newFile),
        extraOut_(newFile),
        old_(new (std::nothrow) uint8_t[kSlotSize]) {}
  bool ready() const { return diffOut_.ready() && extraOut_.ready() && old_; }

  bool Take(const uint8_t* data, int64_t n) {
    failed_ = failed_ || !TakeContent(data, n);
    return !failed_;
  }

  // True when the whole content was taken and every run written.
  bool Finish() {
    return !failed_ && planned_ && taken_ == length_ && diffOut_.Flush() && extraOut_.Flush();
  }

 private:
  bool TakeContent(const uint8_t* data, int64_t n) {
    n = std::min(n, length_ - taken_);
    while (n > 0) {
      int64_t used = 0;
      if (taken_ < kPatchHeaderSize) {
        used = std::min(n, kPatchHeaderSize - taken_);
        std::memcpy(head_ + taken_, data, static_cast<size_t>(used));
      } else if (taken_ < diffStart_) {
        used = std::min(n, diffStart_ - taken_);
        control_.insert(control_.end(), data, data + used);
      } else {
        used = n;
        if (!Walk(data, n)) return false;
      }
      taken_ += used;
      data += used;
      n -= used;
      if (taken_ == kPatchHeaderSize && !ReadHead()) return false;
      if (taken_ == diffStart_ && !Plan()) return false;
    }
    return true;
  }

  bool ReadHead() {
    PatchHeader header;
    if (!ReadPatchHeader(head_, length_, header) ||
        (expectedSize_ >= 0 && header.newSize != expectedSize_) ||
        header.controlLength > kHeldControlLimit)
      return false;
    newSize_ = header.newSize;
    diffStart_ = kPatchHeaderSize + header.controlLength;
    extraStart_ = diffStart_ + header.diffLength;
    if (diffStart_ > length_ || extraStart_ > length_) return false;
    control_.reserve(static_cast<size_t>(header.controlLength));
    return true;
  }

  bool Triple(int64_t index, int64_t run[3]) const {
    const uint8_t* p = control_.data() + 24 * index;
    bool inRange = true;
    for (int i = 0; i < 3; ++i) inRange = DecodePatchInteger(p + 8 * i, run[i]) && inRange;
    return inRange;
  }

  // The careful loop's checks on the triples alone: the runs it would do, and that each
  // stays within the new size and its block within the content.
  bool Plan() {
    int64_t newPosition = 0, diffEnd = diffStart_, extraEnd = extraStart_;
    for (int64_t triple = 0; newPosition < newSize_; ++triple) {
      int64_t run[3] = {0, 0, 0};
      if (24 * (triple + 1) > static_cast<int64_t>(control_.size()) || !Triple(triple, run))
        return false;
      const int64_t x = run[0], y = run[1];
      if (x < 0 || y < 0 || newPosition + x > newSize_ || newPosition + x + y > newSize_ ||
          diffEnd + x > length_ || extraEnd + y > length_)
        return false;
      diffEnd += x;
      extraEnd += y;
      newPosition += x + y;
    }
    diffEnd_ = diffEnd;
    extraEnd_ = extraEnd;
    planned_ = true;
    return true;
  }

  // Moves walk to the next run of the block (0 the diff, 1 the extra runs) that has bytes.
  void NextRun(RunWalk& walk, int block) const {
    do {
      int64_t run[3] = {0, 0, 0};
      Triple(walk.next++, run);
      walk.newPosition = walk.newBase + (block == 1 ? run[0] : 0);
      walk.oldPosition = walk.oldBase;
      walk.length = run[block];
      walk.done = 0;
      walk.newBase += run[0] + run[1];
      walk.oldBase += run[0] + run[2];
    } while (walk.length == 0);
  }

  // Content bytes at taken_: the part in the diff runs' span and the part in the extra
  // runs' span (the two may overlap) go to their runs.
  bool Walk(const uint8_t* data, int64_t n) {
    const int64_t at = taken_;
    for (int block = 0; block < 2; ++block) {
      const int64_t start = block == 0 ? diffStart_ : extraStart_;
      const int64_t end = block == 0 ? diffEnd_ : extraEnd_;
      int64_t from = std::max(at, start);
      const int64_t to = std::min(at + n, end);
      RunWalk& walk = walks_[block];
      while (from < to) {
        if (walk.done == walk.length) NextRun(walk, block);
        const int64_t piece = std::min({to - from, walk.length - walk.done, kSlotSize});
        const uint8_t* in = data + (from - at);
        uint8_t* out =
            (block == 0 ? diffOut_ : extraOut_).Room(walk.newPosition + walk.done, piece);
        if (!out) return false;
        if (block == 0) {
          if (!AddOld(out, in, piece, walk.oldPosition + walk.done)) return false;
        } else {
          std::memcpy(out, in, static_cast<size_t>(piece));
        }
        walk.done += piece;
        from += piece;
      }
    }
    return true;
  }

  // out = diff plus the old bytes at oldPosition, where the old file has them.
  bool AddOld(uint8_t* out, const uint8_t* diff, int64_t n, int64_t oldPosition) {
    const int64_t begin = std::max<int64_t>(oldPosition, 0);
    const int64_t end = std::min(oldPosition + n, oldSize_);
    if (end <= begin) {
      std::memcpy(out, diff, static_cast<size_t>(n));
      return true;
    }
    const int64_t count = end - begin;
    if (platform::ReadFully(oldFile_, old_.get(), count, begin) != count) return false;
    const int64_t before = begin - oldPosition;
    const int64_t after = before + count;
    std::memcpy(out, diff, static_cast<size_t>(before));
    AddBytes(out + before, diff + before, old_.get(), count);
    std::memcpy(out + after, diff + after, static_cast<size_t>(n - after));
    return true;
  }

  int oldFile_;
  int64_t oldSize_;
  int64_t length_;
  int64_t expectedSize_;
  WriteGather diffOut_, extraOut_;
  std::unique_ptr<uint8_t[]> old_;
  int64_t taken_ = 0;
  uint8_t head_[kPatchHeaderSize] = {};
  std::vector<uint8_t> control_;
  int64_t newSize_ = 0;
  // Until the head is read, the whole content counts as head and control.
  int64_t diffStart_ = INT64_MAX;
  int64_t extraStart_ = INT64_MAX;
  int64_t diffEnd_ = 0, extraEnd_ = 0;
  bool planned_ = false;
  bool failed_ = false;
  RunWalk walks_[2];
};

// Hands the decompressed slots from the inflating thread to the writing one, in order.
class SlotQueue {
 public:
  // The slot to fill next, once the writer has let it go; null when the writer gave up.
  uint8_t* Free() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || filled_ - written_ < kSlotCount; });
    return failed_ ? nullptr : slots_[filled_ % kSlotCount].get();
  }
  void Push(int64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_[filled_ % kSlotCount] = n;
    ++filled_;
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // Writes every slot pushed until the queue is closed, or until take refuses one.
  template <typename Take>
  void Drain(Take take) {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return closed_ || written_ < filled_; });
      if (written_ == filled_) return;
      const uint8_t* slot = slots_[written_ % kSlotCount].get();
      const int64_t n = sizes_[written_ % kSlotCount];
      lock.unlock();
      const bool taken = take(slot, n);
      lock.lock();
      ++written_;
      if (!taken) failed_ = true;
      changed_.notify_all();
      if (!taken) return;
    }
  }
  bool Allocate() {
    for (auto& slot : slots_) slot.reset(new (std::nothrow) uint8_t[kSlotSize]);
    return std::all_of(std::begin(slots_), std::end(slots_), [](const auto& s) { return !!s; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<uint8_t[]> slots_[kSlotCount];
  int64_t sizes_[kSlotCount] = {};
  int64_t filled_ = 0, written_ = 0;
  bool closed_ = false, failed_ = false;
};

// Decompresses the patch's stream at base into queue, with the rules of PatchStream::Open:
// true when every compressed byte was read and the stream ended with at least length and at
// most room bytes.
bool InflateInto(int patchFile, int64_t base, int64_t compressedLength, int64_t length,
                 SlotQueue& queue) {
  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kOnePassInputSize]);
  z_stream stream{};
  if (!input || inflateInit(&stream) != Z_OK) return false;
  const int64_t room = std::max(length + 1000, 2 * length);
  uint8_t* slot = nullptr;
  int64_t filled = 0;
  bool ended = false;
  bool sound = true;
  for (int64_t consumed = 0; sound && consumed < compressedLength;) {
    const int64_t want = std::min(kOnePassInputSize, compressedLength - consumed);
    if (platform::ReadFully(patchFile, input.get(), want, base + consumed) != want) sound = false;
    consumed += want;
    stream.next_in = input.get();
    stream.avail_in = static_cast<uInt>(want);
    while (sound && !ended && stream.avail_in > 0) {
      if (!slot && !(slot = queue.Free())) {
        sound = false;
        break;
      }
      const int64_t space = kSlotSize - filled;
      stream.next_out = slot + filled;
      stream.avail_out = static_cast<uInt>(space);
      const uInt inputBefore = stream.avail_in;
      const int z = inflate(&stream, Z_NO_FLUSH);
      const int64_t made = space - static_cast<int64_t>(stream.avail_out);
      filled += made;
      if (made == 0 && stream.avail_in == inputBefore && z != Z_STREAM_END) sound = false;
      if (z == Z_STREAM_END) {
        ended = true;
      } else if (z != Z_OK && z != Z_BUF_ERROR) {
        sound = false;
      }
      if (static_cast<int64_t>(stream.total_out) > room) sound = false;
      if (sound && (filled == kSlotSize || ended)) {
        queue.Push(filled);
        slot = nullptr;
        filled = 0;
      }
    }
  }
  sound = sound && ended && static_cast<int64_t>(stream.total_out) >= length;
  inflateEnd(&stream);
  return sound;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The usual way: the new file is made without a name in newPath's folder and given that
// name once it is complete, so a patch found damaged at its end leaves nothing behind. It is
// taken only where its outcome is the careful way's: newPath names nothing yet and the old
// file opens at the first attempt. False leaves everything as it was.
bool PatchInOnePassAt(const std::string& oldPath, const std::string& newPath, int patchFile,
                      int64_t expectedSize, const std::atomic<bool>* stop) {
  struct stat st;
  if (lstat(newPath.c_str(), &st) == 0 || errno != ENOENT) return false;
  int error = 0;
  const int oldFile = OpenOldFile(oldPath, error);
  if (oldFile < 0) return false;
  const int newFile = open(FolderOf(newPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  bool made = false;
  if (newFile >= 0) {
    const std::string unnamed = "/proc/self/fd/" + std::to_string(newFile);
    made = ApplyPatchInOnePass(patchFile, oldFile, std::max<int64_t>(FileSizeOf(oldFile), 0),
                               newFile, expectedSize, stop) &&
           linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, newPath.c_str(), AT_SYMLINK_FOLLOW) == 0;
    close(newFile);
  }
  close(oldFile);
  return made;
}

}  // namespace

int64_t PatchContentLimit(int64_t expectedSize) {
  constexpr int64_t kControlAllowance = int64_t{1} << 20;
  return kPatchHeaderSize + 2 * std::max<int64_t>(expectedSize, 0) + kControlAllowance;
}

// The eight bytes are a little-endian magnitude with the sign in the top bit of the last byte, not
// two's complement. The bytes 05 01 00 00 00 00 00 80 give 0x105 with the sign set, so -261. A
// magnitude of 2^31 or more returns false and leaves value unchanged.
bool DecodePatchInteger(const uint8_t* p, int64_t& value) {
  uint64_t magnitude = 0;
  for (int i = 6; i >= 0; --i) magnitude = magnitude << 8 | p[i];
  magnitude |= uint64_t{p[7] & 0x7Fu} << 56;
  if (magnitude >= static_cast<uint64_t>(kPatchLengthLimit)) return false;
  value = (p[7] & 0x80) ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Returns 1 on success. From -1 to -4 the 8-byte head could not be read, -5 means the compressed
// body was too large, got no memory or failed to read, -6 that it was cut short, and -7 that it
// could not be decompressed. content and length are set only on success.
int ReadPatchFile(int fd, std::unique_ptr<uint8_t[]>& content, int64_t& length, int& error) {
  int64_t decompressedLength = 0, compressedLength = 0;
  int r = ReadPatchHead(fd, decompressedLength, compressedLength, error);
  if (r < 0) return r;

  // The stored lengths are unsigned 32-bit values, so they are never negative but can reach almost
  // 4 GiB. Checking them here keeps a bad head from causing a huge allocation.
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

  // The spare room lets a body somewhat longer than its stored length still decompress. For a
  // stored length of 5000 the first try has 6000 bytes and the second 10000. PatchStream::Open
  // accepts the larger of the two, so a change here must be made there as well.
  int64_t capacity = decompressedLength + 1000;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
  if (!buffer) {
    error = platform::kErrorNotEnoughMemory;
    return -7;
  }
  uLongf produced = capacity;
  int z = uncompress(buffer.get(), &produced, compressed.get(), compressedLength);
  if (z == Z_BUF_ERROR) {
    // Freed before the larger buffer is requested, so the two are not held together.
    buffer.reset();
    capacity = 2 * decompressedLength;
    buffer.reset(new (std::nothrow) uint8_t[capacity]);
    if (!buffer) {
      error = platform::kErrorNotEnoughMemory;
      return -7;
    }
    // uncompress uses this as input and output: the room on entry, the bytes produced on return.
    // It has to be set again before the second call.
    produced = capacity;
    z = uncompress(buffer.get(), &produced, compressed.get(), compressedLength);
  }
  // A body shorter than its stored length would leave the tail of the buffer unset.
  if (z != Z_OK || static_cast<int64_t>(produced) < decompressedLength) return -7;
  content = std::move(buffer);
  // The stored length is reported, not the produced one, so surplus bytes at the end are ignored.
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

  const int64_t pieceSize = std::min(chunkSize, kPatchPieceSize);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[pieceSize]);
  if (!buffer) return -10;
  std::unique_ptr<uint8_t[]> oldBuffer(new (std::nothrow) uint8_t[pieceSize]);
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
                   oldBuffer.get(), chunkSize, pieceSize, stop) < 0) {
      detail = kPatchLoopDiffFailed;
      break;
    }
    if (newPosition + x + y > newSize) {
      detail = kPatchLoopExtraTooLong;
      break;
    }
    if (CopyAddRun(*extra, y, newFile, newPosition + x, -1, 0, 0, buffer.get(), oldBuffer.get(),
                   chunkSize, pieceSize, stop) < 0) {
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

bool ApplyPatchInOnePass(int patchFile, int oldFile, int64_t oldSize, int newFile,
                         int64_t expectedSize, const std::atomic<bool>* stop) {
  const off_t base = ::lseek(patchFile, 0, SEEK_CUR);
  if (base < 0) return false;
  int64_t length = 0, compressedLength = 0;
  int error = 0;
  const int head = ReadPatchHead(patchFile, length, compressedLength, error);
  if (::lseek(patchFile, base, SEEK_SET) != base || head != 1 || length >= kPatchLengthLimit ||
      compressedLength >= kPatchLengthLimit ||
      (expectedSize >= 0 && length > PatchContentLimit(expectedSize)))
    return false;
  RunWriter writer(oldFile, oldSize, newFile, length, expectedSize);
  SlotQueue queue;
  if (!writer.ready() || !queue.Allocate()) return false;
  bool sound = false;
  try {
    std::thread writing([&] {
      queue.Drain([&](const uint8_t* data, int64_t n) {
        try {
          return !Stopped(stop) && writer.Take(data, n);
        } catch (const std::bad_alloc&) {
          return false;
        }
      });
    });
    sound = InflateInto(patchFile, base + 8, compressedLength, length, queue);
    queue.Close();
    writing.join();
  } catch (const std::system_error&) {
    return false;
  }
  return sound && writer.Finish() && !Stopped(stop);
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
  if (PatchInOnePassAt(oldPath, newPath, patchFile, expectedSize, stop)) {
    close(patchFile);
    return 0;
  }
  // The careful way, for every patch the one pass could not finish: the whole stream is
  // checked before the old file is opened or the new one created. The patch file stays
  // open while its blocks are read. Reading it through holds no more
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
    // The diff bytes are copied where no old byte lies under them, and summed with the
    // old bytes in one pass where one does.
    uint8_t* out = newData + newPosition;
    const uint8_t* diff = patch + diffPosition;
    const int64_t begin = std::max<int64_t>(oldPosition, 0);
    const int64_t end = std::min(oldPosition + x, oldSize);
    if (end > begin) {
      const int64_t before = begin - oldPosition;
      const int64_t after = before + (end - begin);
      std::memcpy(out, diff, before);
      AddBytes(out + before, diff + before, oldData + begin, end - begin);
      std::memcpy(out + after, diff + after, x - after);
    } else {
      std::memcpy(out, diff, x);
    }
    diffPosition += x;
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
