// Patch files and the two patchers that rebuild a new file from an old one and a patch.
//
// A patch file is an 8-byte head (little-endian u32 decompressed length, u32 compressed
// length) followed by a zlib stream. The decompressed content is the bsdiff 4.0 layout with
// the magic "BSDIFN40" and the control, diff and extra blocks stored uncompressed:
//   0 magic, 8 control length, 16 diff length, 24 new size, 32 control block, diff, extra.
// Integers are 8-byte sign-magnitude (sign in bit 7 of the last byte). Every length, size and
// offset must lie below 2^31; larger magnitudes are refused as a corrupt patch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Launcher/engine/patch/patch_stream.h"

namespace ktn {

// Detail codes of the patchers beside the Win32 error numbers (8: not enough memory).
enum PatchError : int {
  kPatchErrorInMemoryFailed = 10000,  // set by the apply step when the in-memory patcher fails
  kPatchErrorUnreadable = 10001,      // the patch could not be read and no system error is known
  kPatchErrorBadHeader = 10002,       // short header, wrong magic, or a length out of range
  kPatchErrorSameFile = 10003,        // the old and the new path name one file
};

// Loop details of the streaming patcher (reported with result -12).
enum PatchLoopError : int {
  kPatchLoopControlCut = -1,    // the control block ended inside a triple
  kPatchLoopBadRun = -2,        // a run length or offset out of range, or a diff run too long
  kPatchLoopDiffFailed = -3,    // a diff run could not be read, combined or written, or cancelled
  kPatchLoopExtraTooLong = -4,  // an extra run reaches beyond the new file size
  kPatchLoopExtraFailed = -5,   // an extra run could not be read or written, or cancelled
  kPatchLoopCancelled = -6,     // cancelled between two control triples
};

constexpr int64_t kPatchHeaderSize = 32;
constexpr int64_t kPatchChunkSize = 52428800;  // 50 MiB
// The buffers a chunk goes through: a chunk is one step between two looks at the stop flag,
// not an amount held.
constexpr int64_t kPatchPieceSize = 1 << 20;
// The expected size of a patcher's call when no entry names one (a patch applied by hand):
// the header alone then gives the new size.
constexpr int64_t kPatchSizeUnknown = -1;

// The largest decompressed content a patch for a new file of expectedSize bytes may declare:
// the header, the diff and extra blocks (expectedSize bytes between them) and a control block
// of up to expectedSize + 1 MiB, room for a triple per 24 bytes of the file and more.
int64_t PatchContentLimit(int64_t expectedSize);

// Reads one patch file from fd (at its current position). 1 on success: content holds the
// decompressed bytes and length the stored decompressed length (the buffer may be larger).
// Negative on failure, error then holds the Win32 error number when one is known:
// -1/-3 a length could not be read, -2/-4 a length was cut short, -5 no memory for the
// compressed content (error 8) or reading it failed, -6 the compressed content was cut
// short, -7 no memory for the content (error 8) or the stream does not decompress to at
// least the stored length. Stored lengths of 2^31 or more are refused before allocation.
int ReadPatchFile(int fd, std::unique_ptr<uint8_t[]>& content, int64_t& length, int& error);

// Decodes the 8-byte integer at p; false when its magnitude is 2^31 or more.
bool DecodePatchInteger(const uint8_t* p, int64_t& value);

// Both patchers take the size the new file must have (the entry's size, or
// kPatchSizeUnknown): a patch whose header declares another new size, or a content larger
// than PatchContentLimit of it, is refused before its content is held or anything is
// written. Neither writes over its old file: an old and a new path that name one file are
// refused. A new file that the patcher created and could not finish is deleted.
//
// Streaming patcher: works through small buffers on the old and new files and reads the
// patch through small windows, so the files may be far larger than memory. To a new path
// that names nothing yet it first tries the one pass (ApplyPatchInOnePass) into a file
// without a name in that folder, named only once complete; otherwise, and whenever the one
// pass cannot finish, it takes the careful way, which checks the whole stream before the old
// file is opened or the new one created. It stops at its next check once stop (when given)
// is set: between two triples and after every 50 MiB of a run. 0 on success; -1 patch
// unreadable (detail: Win32 error, 8 or 10001), -2 bad header or a size other than the
// expected one (10002), -3 old file cannot be opened (Win32 error), -4 new file cannot be
// created (Win32 error, or 10003 when it is the old file), -6/-8/-9 bad header or a block
// beyond the patch, -10/-11 no buffers, -12 the patch loop stopped (detail: a
// PatchLoopError).
int PatchFileStreaming(const std::string& oldPath, const std::string& newPath,
                       const std::string& patchPath, int64_t expectedSize, int& detail,
                       const std::atomic<bool>* stop = nullptr);

// The careful loop of the streaming patcher on open files and an opened patch (which checked
// the whole stream first); newSize is the header's new size. Runs longer than chunkSize (at
// least 1, else -10) are done in chunks of that size, each through two buffers of
// kPatchPieceSize (or chunkSize when smaller); PatchFileStreaming uses kPatchChunkSize, and
// smaller sizes let tests reach the chunks with small files.
int ApplyPatchStreaming(int oldFile, int64_t oldSize, int newFile, int64_t newSize,
                        const PatchStream& patch, int& detail,
                        const std::atomic<bool>* stop = nullptr,
                        int64_t chunkSize = kPatchChunkSize);

// The streaming patcher's usual way, on open files: reads the patch at patchFile (from its
// current position, which stays) once, and writes each diff and extra run into newFile when
// the stream reaches it, so the runs land out of order; newFile must be an empty file that
// no one else uses. True only for a patch that the careful way (PatchStream::Open, then
// ApplyPatchStreaming) applies with result 0, and then newFile holds the same bytes. False
// for everything else (a refused or damaged patch, a read or write that failed, stop set, a
// control block over 8 MiB), with newFile in any state: the careful way then gives the
// verdict.
bool ApplyPatchInOnePass(int patchFile, int oldFile, int64_t oldSize, int newFile,
                         int64_t expectedSize, const std::atomic<bool>* stop = nullptr);

// In-memory patcher: holds the patch, the old file and the new file whole. 0 on success,
// -1 on any failure (diagnostics go to the standard error stream).
int PatchFileInMemory(const std::string& oldPath, const std::string& newPath,
                      const std::string& patchPath, int64_t expectedSize);

// bspatch's loop on whole buffers; newSize must equal the header's new size. 0 or -1.
int ApplyPatchInMemory(const uint8_t* oldData, int64_t oldSize, uint8_t* newData, int64_t newSize,
                       const uint8_t* patch, int64_t patchLength);

}  // namespace ktn
