// The decompressed content of a patch file, read without ever holding it: the content is as
// large as the new file, and game files of several GiB must patch on a machine without that
// much free memory.
//
// Open reads the whole zlib stream once and checks it (so a damaged or short patch is refused
// before anything is written, with the verdicts of ReadPatchFile), and on the way keeps the
// decompressor's state where the control, diff and extra blocks begin. A cursor then
// decompresses one block again from its mark, reading the patch file through small buffers.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ktn {

// Lengths of 2^31 or more are refused: the patch's offsets are signed 32-bit values.
constexpr int64_t kPatchLengthLimit = int64_t{1} << 31;

// The 8-byte head of a patch file at fd's current position: 1, or -1/-3 a length could not
// be read (error: the Win32 error), -2/-4 a length was cut short.
int ReadPatchHead(int fd, int64_t& decompressedLength, int64_t& compressedLength, int& error);

class PatchStream {
 public:
  class Cursor {
   public:
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Decompresses the next n bytes of the content into out. Fewer come only at the stored
    // length's end, or when the patch file no longer reads as it did when it was opened.
    int64_t Read(uint8_t* out, int64_t n);

   private:
    friend class PatchStream;
    Cursor() = default;
    // Decompresses up to n bytes into out; the count produced.
    int64_t Inflate(uint8_t* out, int64_t n);

    z_stream stream_{};
    bool initialised_ = false;
    bool failed_ = false;
    int fd_ = -1;
    int64_t inputOffset_ = 0;  // file offset of the next compressed byte to read
    int64_t inputEnd_ = 0;
    int64_t position_ = 0;  // content offset of the next byte Read hands out
    int64_t limit_ = 0;
    std::unique_ptr<uint8_t[]> input_;
    // Decompressed bytes read ahead for small reads (the control triples).
    std::unique_ptr<uint8_t[]> ahead_;
    int64_t aheadBegin_ = 0;
    int64_t aheadEnd_ = 0;
  };

  PatchStream();
  ~PatchStream();
  PatchStream(const PatchStream&) = delete;
  PatchStream& operator=(const PatchStream&) = delete;

  // Reads and checks the patch file at fd (from its current position), which must stay open
  // while cursors are used. The results and errors of ReadPatchFile: 1 when the stream
  // decompresses to at least the stored length within the room ReadPatchFile gives it.
  int Open(int fd, int& error);

  // The stored decompressed length; cursors read up to it.
  int64_t length() const { return length_; }
  // The first bytes of the content: kPatchHeaderSize of them, or the whole content when it
  // is shorter.
  const uint8_t* head() const { return head_; }
  int64_t headLength() const { return headLength_; }

  // A cursor at a block's start: the control block (32) or the diff or extra block as the
  // header places them. Null when there is no mark at offset (a bad header, a block beyond the
  // content, or no memory).
  std::unique_ptr<Cursor> CursorAt(int64_t offset) const;

 private:
  struct Mark {
    int64_t offset = 0;
    z_stream stream{};
  };
  // Keeps the decompressor's state at the block starts the head gives.
  std::vector<int64_t> MarkOffsets() const;

  int fd_ = -1;
  int64_t base_ = 0;  // file offset of the zlib stream
  int64_t length_ = 0;
  int64_t compressedLength_ = 0;
  uint8_t head_[32] = {};
  int64_t headLength_ = 0;
  std::vector<std::unique_ptr<Mark>> marks_;
};

}  // namespace ktn
