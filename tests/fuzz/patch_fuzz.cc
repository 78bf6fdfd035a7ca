// Patch files through the reader and both patchers. The streaming patcher works in small
// chunks here, so its runs cross chunk edges with small files; its one pass and the
// in-memory patcher work on the same old file. All must agree on success and on every byte
// of the new file.
//
// Input: a flags byte (bit 0: the rest is a whole patch file; otherwise it is the
// decompressed content, which the target compresses behind a head), the chunk size - 1, a
// signed change of the head's decompressed length, the old file as a piece, then the patch.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/engine/patch/patch_stream.h"
#include "Launcher/engine/patch/patcher.h"
#include "Platform/base/fd_io.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzzing::FuzzInput;

// Stored lengths are taken up to 2^31 by design; above this the run would only measure the
// allocator.
constexpr int64_t kMaxLength = 1 << 20;

int MemoryFile(const std::string& bytes) {
  const int fd = memfd_create("fuzz", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(platform::WriteFully(fd, bytes.data(), static_cast<int64_t>(bytes.size()), 0) ==
             static_cast<int64_t>(bytes.size()));
  return fd;
}

// Closes its descriptor on every way out.
struct OwnedFd {
  int fd;
  ~OwnedFd() { close(fd); }
};

std::string FileBytes(int fd) {
  const off_t size = lseek(fd, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(size), '\0');
  FUZZ_CHECK(platform::ReadFully(fd, bytes.data(), size, 0) == size);
  return bytes;
}

void PutLittleEndian32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t LittleEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The head and the zlib stream of a content, the head's length changed by delta.
std::string MakePatchFile(const std::string& content, int delta) {
  uLongf compressedSize = compressBound(content.size());
  std::vector<Bytef> compressed(compressedSize);
  FUZZ_CHECK(compress(compressed.data(), &compressedSize,
                      reinterpret_cast<const Bytef*>(content.data()), content.size()) == Z_OK);
  std::string file;
  const int64_t stored = static_cast<int64_t>(content.size()) + delta;
  PutLittleEndian32(file, static_cast<uint32_t>(stored < 0 ? 0 : stored));
  PutLittleEndian32(file, static_cast<uint32_t>(compressedSize));
  file.append(reinterpret_cast<const char*>(compressed.data()), compressedSize);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const bool whole = input.Number(1) & 1;
  const int64_t chunkSize = 1 + static_cast<int64_t>(input.Number(1));
  const int delta = static_cast<int8_t>(input.Number(1));
  const std::string old = input.Piece();
  const std::string rest = input.Rest();
  const std::string patchFile = whole ? rest : MakePatchFile(rest, delta);
  if (patchFile.size() >= 8 &&
      (LittleEndian32(patchFile, 0) > kMaxLength || LittleEndian32(patchFile, 4) > kMaxLength))
    return 0;

  // Open while the streaming patcher reads it.
  const OwnedFd patch{MemoryFile(patchFile)};
  const int patchFd = patch.fd;
  lseek(patchFd, 0, SEEK_SET);
  std::unique_ptr<uint8_t[]> content;
  int64_t length = 0;
  int error = 0;
  const int taken = ktn::ReadPatchFile(patchFd, content, length, error);
  FUZZ_CHECK(taken == 1 || (taken <= -1 && taken >= -7));
  // The streaming patcher's reader gives the same verdict on the same file.
  lseek(patchFd, 0, SEEK_SET);
  ktn::PatchStream stream;
  int streamError = 0;
  FUZZ_CHECK(stream.Open(patchFd, streamError) == taken);
  // The one pass reads the same file, and makes a file only from a patch the careful way
  // applies, with its bytes (checked below).
  const OwnedFd oldFile{MemoryFile(old)};
  const OwnedFd onePassFile{memfd_create("fuzz-one-pass", MFD_CLOEXEC)};
  FUZZ_CHECK(onePassFile.fd >= 0);
  lseek(patchFd, 0, SEEK_SET);
  const bool onePass =
      ktn::ApplyPatchInOnePass(patchFd, oldFile.fd, static_cast<int64_t>(old.size()),
                               onePassFile.fd, ktn::kPatchSizeUnknown);
  FUZZ_CHECK(lseek(patchFd, 0, SEEK_CUR) == 0);
  FUZZ_CHECK(!onePass || taken == 1);
  if (taken != 1) return 0;
  FUZZ_CHECK(stream.length() == length);
  FUZZ_CHECK(content != nullptr && length >= 0 && length <= kMaxLength);

  int64_t newSize = 0;
  if (length >= ktn::kPatchHeaderSize && !ktn::DecodePatchInteger(content.get() + 24, newSize))
    newSize = 0;
  if (newSize < 0) newSize = 0;
  if (newSize > kMaxLength) return 0;

  const int oldFd = oldFile.fd;
  const int newFd = memfd_create("fuzz-new", MFD_CLOEXEC);
  FUZZ_CHECK(newFd >= 0);
  int detail = 0;
  const int streamed = ktn::ApplyPatchStreaming(oldFd, static_cast<int64_t>(old.size()), newFd,
                                                newSize, stream, detail, nullptr, chunkSize);
  const std::string streamedBytes = FileBytes(newFd);
  close(newFd);
  FUZZ_CHECK(streamed == 0 || streamed == -6 || streamed == -8 || streamed == -9 ||
             streamed == -12);
  FUZZ_CHECK((streamed == -12) == (detail < 0));
  FUZZ_CHECK(detail >= ktn::kPatchLoopCancelled && detail <= 0);

  std::vector<uint8_t> made(static_cast<size_t>(newSize) + 1);
  int inMemory;
  {
    fuzzing::QuietStderr quiet;
    inMemory = ktn::ApplyPatchInMemory(reinterpret_cast<const uint8_t*>(old.data()),
                                       static_cast<int64_t>(old.size()), made.data(), newSize,
                                       content.get(), length);
  }
  FUZZ_CHECK(inMemory == 0 || inMemory == -1);
  FUZZ_CHECK((streamed == 0) == (inMemory == 0));
  FUZZ_CHECK(onePass == (streamed == 0));
  if (streamed == 0) {
    FUZZ_CHECK(FileBytes(onePassFile.fd) == streamedBytes);
    FUZZ_CHECK(static_cast<int64_t>(streamedBytes.size()) == newSize);
    FUZZ_CHECK(std::memcmp(streamedBytes.data(), made.data(), streamedBytes.size()) == 0);
  }
  return 0;
}
