#include "Launcher/engine/patch/patch_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "Launcher/engine/patch/patcher.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"

namespace ktn {

namespace {

// Reading the compressed stream in pieces of this size costs no speed, and keeps each cursor
// small.
constexpr int64_t kInputSize = 64 << 10;
constexpr int64_t kAheadSize = 64 << 10;
constexpr int64_t kCheckOutputSize = 256 << 10;
// One inflate call is given at most this much room (avail_out is 32-bit).
constexpr int64_t kMaxInflateRoom = int64_t{1} << 30;

uint32_t ReadLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

int ReadLength(int fd, int64_t& value, int& error) {
  uint8_t field[4];
  const int64_t r = platform::ReadFully(fd, field, 4);
  if (r < 0) {
    error = platform::LastWin32Error();
    return -1;
  }
  if (r < 4) return -2;
  value = ReadLittleEndian32(field);
  return 1;
}

struct InflateEnder {
  z_stream* stream;
  ~InflateEnder() { inflateEnd(stream); }
};

}  // namespace

int ReadPatchHead(int fd, int64_t& decompressedLength, int64_t& compressedLength, int& error) {
  int r = ReadLength(fd, decompressedLength, error);
  if (r < 0) return r;
  r = ReadLength(fd, compressedLength, error);
  return r < 0 ? r - 2 : 1;
}

PatchStream::PatchStream() = default;

PatchStream::~PatchStream() {
  for (const std::unique_ptr<Mark>& mark : marks_) inflateEnd(&mark->stream);
}

std::vector<int64_t> PatchStream::MarkOffsets() const {
  std::vector<int64_t> offsets = {kPatchHeaderSize};
  int64_t controlLength = 0, diffLength = 0;
  if (headLength_ < kPatchHeaderSize || !DecodePatchInteger(head_ + 8, controlLength) ||
      !DecodePatchInteger(head_ + 16, diffLength) || controlLength < 0 || diffLength < 0) {
    return offsets;
  }
  offsets.push_back(kPatchHeaderSize + controlLength);
  offsets.push_back(kPatchHeaderSize + controlLength + diffLength);
  return offsets;
}

int PatchStream::Open(int fd, int& error) {
  int r = ReadPatchHead(fd, length_, compressedLength_, error);
  if (r < 0) return r;
  if (compressedLength_ >= kPatchLengthLimit) {
    error = platform::kErrorNotEnoughMemory;
    return -5;
  }
  if (length_ >= kPatchLengthLimit) {
    error = platform::kErrorNotEnoughMemory;
    return -7;
  }
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kInputSize]);
  std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[kCheckOutputSize]);
  if (here < 0 || !input || !output) {
    error = here < 0 ? platform::LastWin32Error() : platform::kErrorNotEnoughMemory;
    return -5;
  }
  fd_ = fd;
  base_ = here;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    error = platform::kErrorNotEnoughMemory;
    return -7;
  }
  InflateEnder ender{&stream};
  // ReadPatchFile decompresses into the stored length plus 1000 bytes, and once more into
  // twice the stored length when that was too small: a longer body does not fit either.
  const int64_t room = std::max(length_ + 1000, 2 * length_);
  std::vector<int64_t> marks = {kPatchHeaderSize};
  bool headSeen = false;
  // Keeps the state at every mark the output has just reached; the head adds the marks of
  // the diff and extra blocks.
  auto takeMarks = [&] {
    const int64_t at = static_cast<int64_t>(stream.total_out);
    if (!headSeen && at >= kPatchHeaderSize) {
      headSeen = true;
      const std::vector<int64_t> more = MarkOffsets();
      marks.insert(marks.end(), more.begin() + 1, more.end());
    }
    for (auto it = marks.begin(); it != marks.end();) {
      if (*it != at) {
        ++it;
        continue;
      }
      auto mark = std::make_unique<Mark>();
      mark->offset = at;
      if (inflateCopy(&mark->stream, &stream) == Z_OK) marks_.push_back(std::move(mark));
      it = marks.erase(it);
    }
  };
  bool sound = true;
  bool ended = false;
  // Every compressed byte is read even after the stream has failed or ended: a read error or
  // a cut file outranks a bad stream, as in ReadPatchFile.
  for (int64_t consumed = 0; consumed < compressedLength_;) {
    const int64_t want = std::min(kInputSize, compressedLength_ - consumed);
    const int64_t got = platform::ReadFully(fd, input.get(), want, base_ + consumed);
    if (got < 0) {
      error = platform::LastWin32Error();
      return -5;
    }
    if (got < want) return -6;
    consumed += got;
    stream.next_in = input.get();
    stream.avail_in = static_cast<uInt>(got);
    while (sound && !ended && stream.avail_in > 0) {
      const int64_t produced = static_cast<int64_t>(stream.total_out);
      // Output stops exactly at the next mark, so the state there can be kept.
      int64_t space = kCheckOutputSize;
      for (int64_t offset : marks) {
        if (offset > produced) space = std::min(space, offset - produced);
      }
      stream.next_out = output.get();
      stream.avail_out = static_cast<uInt>(space);
      const uInt inputBefore = stream.avail_in;
      const int z = inflate(&stream, Z_NO_FLUSH);
      const int64_t made = space - static_cast<int64_t>(stream.avail_out);
      if (made == 0 && stream.avail_in == inputBefore && z != Z_STREAM_END) sound = false;
      if (produced < kPatchHeaderSize && made > 0) {
        const int64_t take = std::min(made, kPatchHeaderSize - produced);
        std::memcpy(head_ + produced, output.get(), static_cast<size_t>(take));
        headLength_ = produced + take;
      }
      if (z == Z_STREAM_END) {
        ended = true;
      } else if (z != Z_OK && z != Z_BUF_ERROR) {
        sound = false;
      }
      if (static_cast<int64_t>(stream.total_out) > room) sound = false;
      if (sound) takeMarks();
    }
  }
  if (!sound || !ended || static_cast<int64_t>(stream.total_out) < length_) return -7;
  return 1;
}

std::unique_ptr<PatchStream::Cursor> PatchStream::CursorAt(int64_t offset) const {
  const auto mark = std::find_if(marks_.begin(), marks_.end(),
                                 [offset](const auto& m) { return m->offset == offset; });
  if (mark == marks_.end()) return nullptr;
  std::unique_ptr<Cursor> cursor(new (std::nothrow) Cursor());
  if (!cursor) return nullptr;
  cursor->input_.reset(new (std::nothrow) uint8_t[kInputSize]);
  cursor->ahead_.reset(new (std::nothrow) uint8_t[kAheadSize]);
  if (!cursor->input_ || !cursor->ahead_) return nullptr;
  if (inflateCopy(&cursor->stream_, &(*mark)->stream) != Z_OK) return nullptr;
  cursor->initialised_ = true;
  // The copy still points into the input of Open; the cursor reads on from where the stream
  // had taken its input.
  cursor->stream_.next_in = nullptr;
  cursor->stream_.avail_in = 0;
  cursor->fd_ = fd_;
  cursor->inputOffset_ = base_ + static_cast<int64_t>(cursor->stream_.total_in);
  cursor->inputEnd_ = base_ + compressedLength_;
  cursor->position_ = offset;
  cursor->limit_ = length_;
  return cursor;
}

PatchStream::Cursor::~Cursor() {
  if (initialised_) inflateEnd(&stream_);
}

int64_t PatchStream::Cursor::Inflate(uint8_t* out, int64_t n) {
  int64_t made = 0;
  while (made < n && !failed_) {
    if (stream_.avail_in == 0) {
      const int64_t want = std::min(kInputSize, inputEnd_ - inputOffset_);
      const int64_t got =
          want > 0 ? platform::ReadFully(fd_, input_.get(), want, inputOffset_) : int64_t{0};
      if (got <= 0) {
        failed_ = true;
        break;
      }
      inputOffset_ += got;
      stream_.next_in = input_.get();
      stream_.avail_in = static_cast<uInt>(got);
    }
    const int64_t space = std::min(n - made, kMaxInflateRoom);
    stream_.next_out = out + made;
    stream_.avail_out = static_cast<uInt>(space);
    const uInt inputBefore = stream_.avail_in;
    const int z = inflate(&stream_, Z_NO_FLUSH);
    const int64_t produced = space - static_cast<int64_t>(stream_.avail_out);
    made += produced;
    // The end of the stream, or a stream that no longer decompresses, gives nothing more.
    if ((z != Z_OK && z != Z_BUF_ERROR) || (produced == 0 && stream_.avail_in == inputBefore))
      failed_ = true;
  }
  return made;
}

int64_t PatchStream::Cursor::Read(uint8_t* out, int64_t n) {
  const int64_t want = std::max<int64_t>(0, std::min(n, limit_ - position_));
  int64_t done = std::min(want, aheadEnd_ - aheadBegin_);
  std::memcpy(out, ahead_.get() + aheadBegin_, static_cast<size_t>(done));
  aheadBegin_ += done;
  while (done < want) {
    const int64_t rest = want - done;
    if (rest >= kAheadSize) {
      const int64_t got = Inflate(out + done, rest);
      done += got;
      if (got < rest) break;
      continue;
    }
    // Small reads are served from a window decompressed ahead, never past the limit.
    const int64_t got = Inflate(ahead_.get(), std::min(kAheadSize, limit_ - position_ - done));
    const int64_t take = std::min(rest, got);
    std::memcpy(out + done, ahead_.get(), static_cast<size_t>(take));
    aheadBegin_ = take;
    aheadEnd_ = got;
    done += take;
    if (take < rest) break;
  }
  position_ += done;
  return done;
}

}  // namespace ktn
