#include "Launcher/engine/patch/patcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/statvfs.h>

#include "Launcher/core/file_ops.h"
#include "support/patch_integer.h"
#include "support/scoped_tmpfs.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::PatchInteger;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScopedTmpfs;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kMakePatch = std::string(KTN_SOURCE_DIR) + "/tools/make-patch/make_patch.py";

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// One control entry: x bytes of the diff block are added to old bytes, then y bytes of the extra
// block are copied, then the old position moves by z, which may be negative.
struct Triple {
  int64_t x, y, z;
};

// An integer whose eight bytes are given as they stand, high bytes included.
std::string RawInteger(uint64_t bytes) {
  // The caller sets the sign bit or high bytes itself, so 24 | 1ull << 63 is read as -24 in the
  // form Integer writes.
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(bytes >> (8 * i));
  return out;
}

std::string Control(const std::vector<Triple>& triples) {
  std::string out;
  for (const Triple& t : triples) out += PatchInteger(t.x) + PatchInteger(t.y) + PatchInteger(t.z);
  return out;
}

// Decompressed content: magic, control length, diff length, new size, blocks.
std::string Content(const std::string& control, const std::string& diff, const std::string& extra,
                    int64_t newSize, const std::string& magic = "BSDIFN40") {
  return magic + PatchInteger(control.size()) + PatchInteger(diff.size()) + PatchInteger(newSize) +
         control + diff + extra;
}

std::string Compress(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  // compressBound gives the worst case and compress2 lowers size to what it wrote, hence the
  // resize below. EXPECT is needed here because gtest's ASSERT macros return nothing and do not
  // compile in a function that returns a string.
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_BEST_SPEED),
            Z_OK);
  out.resize(size);
  return out;
}

// Low byte first, the order of both length fields in front of the stream.
std::string U32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// The patch file for content; storedLength replaces the recorded decompressed length.
std::string PatchFile(const std::string& content, int64_t storedLength = -1) {
  // The recorded compressed length is the true one, so a storedLength that differs from the
  // content is the only thing wrong in the file. The stream itself starts at offset 8.
  std::string compressed = Compress(content);
  return U32(storedLength < 0 ? content.size() : storedLength) + U32(compressed.size()) +
         compressed;
}

// The same seed gives the same bytes in each run, which lets tests name a failing case by its seed
// or round.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    // The last word may be cut: for n = 7 the one word drawn gives 7 bytes and nothing is written
    // past the end.
    std::memcpy(&out[i], &v, std::min<size_t>(8, n - i));
  }
  return out;
}

// The results of one patch from both patchers. Only the streaming one reports a detail code; the
// in-memory one tells its reason on stderr, which is kept in printed.
struct Applied {
  int streaming = 0;
  int detail = 0;
  int inMemory = 0;
  std::string streamingOutput;
  std::string inMemoryOutput;
  std::string printed;
};

// The streaming patcher runs twice: to a new path that names nothing yet, where it takes the
// one pass, and over an existing file, where it takes the careful way. Both must give the
// same result, detail and bytes.
Applied ApplyBoth(const TempDir& dir, const std::string& old, const std::string& patch,
                  int64_t expectedSize = kPatchSizeUnknown) {
  WriteFile(dir.Sub("old"), old);
  WriteFile(dir.Sub("patch"), patch);
  unlink(dir.Sub("new_streaming").c_str());
  unlink(dir.Sub("new_memory").c_str());
  Applied a;
  a.streaming = PatchFileStreaming(dir.Sub("old"), dir.Sub("new_streaming"), dir.Sub("patch"),
                                   expectedSize, a.detail);
  WriteFile(dir.Sub("new_careful"), "an earlier file");
  int carefulDetail = 0;
  EXPECT_EQ(PatchFileStreaming(dir.Sub("old"), dir.Sub("new_careful"), dir.Sub("patch"),
                               expectedSize, carefulDetail),
            a.streaming);
  EXPECT_EQ(carefulDetail, a.detail);
  if (a.streaming == 0) {
    EXPECT_TRUE(ReadFile(dir.Sub("new_careful")) == ReadFile(dir.Sub("new_streaming")));
  }
  unlink(dir.Sub("new_careful").c_str());
  testing::internal::CaptureStderr();
  a.inMemory =
      PatchFileInMemory(dir.Sub("old"), dir.Sub("new_memory"), dir.Sub("patch"), expectedSize);
  a.printed = testing::internal::GetCapturedStderr();
  a.streamingOutput = ReadFile(dir.Sub("new_streaming"));
  a.inMemoryOutput = ReadFile(dir.Sub("new_memory"));
  EXPECT_EQ(ReadFile(dir.Sub("old")), old) << "the old file must never change";
  return a;
}

// Debian's bspatch on the same patch, converted back to BSDIFF40.
std::string ApplyWithBspatch(const TempDir& dir, const std::string& old, const std::string& patch) {
  WriteFile(dir.Sub("bs_old"), old);
  WriteFile(dir.Sub("bs_patch"), patch);
  int code = -1;
  // bspatch reads only its own container, with three separately compressed blocks, while this form
  // holds header and blocks in one zlib stream, so the script repacks it first.
  RunCommand("python3 '" + kMakePatch + "' --to-bsdiff '" + dir.Sub("bs_patch") + "' '" +
                 dir.Sub("bs_patch.bsdiff") + "'",
             &code);
  EXPECT_EQ(code, 0);
  RunCommand("bspatch '" + dir.Sub("bs_old") + "' '" + dir.Sub("bs_new") + "' '" +
                 dir.Sub("bs_patch.bsdiff") + "' 2>&1",
             &code);
  EXPECT_EQ(code, 0);
  return ReadFile(dir.Sub("bs_new"));
}

TEST(PatcherTest, PatchesMadeByBsdiffRebuildTheNewFileWithBothPatchers) {
  const std::string base = RandomBytes(300000, 1);
  std::string edited = base;
  // Changes 308 of the 300000 bytes (offsets 0, 977, up to 299939) without moving any, so the diff
  // is nearly all zeros.
  for (size_t i = 0; i < edited.size(); i += 977) edited[i] = static_cast<char>(edited[i] + 3);
  std::string text;
  // 7 and 1000 share no factor, so the numbers repeat every 1000 lines and the text holds the same
  // passage 20 times, which gives the matcher many equally good places.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7 % 1000) + "\n";
  // The insertions case puts 4000 new bytes in place of 10000, drops the 40000 from 210000 on and
  // adds four at the end: 50000 + 4000 + 150000 + 50000 + 4 = 254004 bytes.
  struct Case {
    const char* name;
    std::string old, now;
  } cases[] = {
      {"scattered edits", base, edited},
      {"insertions and deletions", base,
       base.substr(0, 50000) + RandomBytes(4000, 2) + base.substr(60000, 150000) +
           base.substr(250000) + "tail"},
      {"moved blocks", base,
       base.substr(200000) + base.substr(100000, 100000) + base.substr(0, 100000)},
      {"repetitive text", text, text.substr(1000) + text.substr(0, 5000)},
      {"from an unrelated old file", "x", RandomBytes(5000, 3)},
      {"to a short new file", base, base.substr(123456, 777)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.Sub("a"), c.old);
    WriteFile(dir.Sub("b"), c.now);
    int code = -1;
    RunCommand("python3 '" + kMakePatch + "' '" + dir.Sub("a") + "' '" + dir.Sub("b") + "' '" +
                   dir.Sub("p") + "'",
               &code);
    // Must stop the test: the file p is reused, so going on would apply the patch of the previous
    // case to this old file.
    ASSERT_EQ(code, 0);
    Applied a = ApplyBoth(dir, c.old, ReadFile(dir.Sub("p")));
    EXPECT_EQ(a.streaming, 0);
    EXPECT_EQ(a.detail, 0);
    EXPECT_EQ(a.inMemory, 0);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both binary strings in full when
    // they differ.
    EXPECT_TRUE(a.streamingOutput == c.now);
    EXPECT_TRUE(a.inMemoryOutput == c.now);
  }
}

// Old positions before the start or past the end of the old file: those bytes add nothing,
// exactly as bspatch does, in both patchers.
TEST(PatcherTest, OldPositionsOutsideTheOldFileMatchBspatch) {
  const std::string old = RandomBytes(1000, 4);
  // One stretch for each of the four runs, 94 bytes together; with the 7 extra bytes that makes
  // the new size of 101.
  const std::string diff = RandomBytes(4 + 20 + 30 + 40, 5);
  const std::string extra = RandomBytes(7, 6);
  // Old position: 0, then 4 - 10 = -6, then 14 + 970 = 984 (runs past the end at 1000),
  // then 1014 - 3000 (wholly before the start).
  const std::vector<Triple> triples = {{4, 0, -10}, {20, 7, 970}, {30, 0, -3000}, {40, 0, 0}};
  const std::string patch = PatchFile(Content(Control(triples), diff, extra, 101));
  TempDir dir;
  Applied a = ApplyBoth(dir, old, patch);
  ASSERT_EQ(a.streaming, 0);
  ASSERT_EQ(a.inMemory, 0);
  const std::string expected = ApplyWithBspatch(dir, old, patch);
  ASSERT_EQ(expected.size(), 101u);
  // The third run fills new offsets 31 to 60 from old position 984: the first 16 bytes get
  // old[984] to old[999] added, the other 14 are diff bytes alone.
  EXPECT_TRUE(a.streamingOutput == expected);
  EXPECT_TRUE(a.inMemoryOutput == expected);
  // Second run: six bytes before the old file are the diff bytes themselves, then old[0..].
  EXPECT_EQ(expected.substr(4, 6), diff.substr(4, 6));
  // New offset 4 stands at old position -6, so offset 10 is the first of that run to meet an old
  // byte. The sum is an int and must be cut to eight bits as the patchers do.
  EXPECT_EQ(static_cast<uint8_t>(expected[10]), static_cast<uint8_t>(diff[10] + old[0]));
}

// Runs longer than one 50 MiB chunk go through the chunk loop with the old bytes lined up.
TEST(PatcherTest, RunsLongerThanAChunkAreCombinedAcrossChunks) {
  // Leaves a second round of 123457 bytes after the full chunk. The old bytes are random, so an
  // old position that is off by one in that round changes the output.
  const int64_t size = kPatchChunkSize + 123457;
  const std::string old = RandomBytes(size, 7);
  std::string diff(size, '\0');
  for (int64_t i = 0; i < size; i += 4099) diff[i] = 1;
  // The extra run crosses a chunk boundary too, with 10 bytes left over.
  const std::string extra = RandomBytes(kPatchChunkSize + 10, 8);
  const std::string patch = PatchFile(Content(Control({{size, int64_t(extra.size()), 0}}), diff,
                                              extra, size + int64_t(extra.size())));
  std::string expected = old;
  for (int64_t i = 0; i < size; i += 4099) expected[i] = static_cast<char>(expected[i] + 1);
  expected += extra;
  TempDir dir;
  Applied a = ApplyBoth(dir, old, patch);
  EXPECT_EQ(a.streaming, 0);
  EXPECT_EQ(a.inMemory, 0);
  EXPECT_TRUE(a.streamingOutput == expected);
  EXPECT_TRUE(a.inMemoryOutput == expected);
}

// The streaming patcher reads its patch through PatchStream, which must give the verdicts of
// ReadPatchFile without holding the content.
TEST(PatcherTest, BothPatchReadersRefuseCutDamagedAndOversizedFiles) {
  const std::string content = Content(Control({{3, 0, 0}}), "abc", "", 3);
  const std::string good = PatchFile(content);
  // 4000 bytes: more than 2500 + 1000, at most twice 2500, so only the second try fits.
  std::string longer = Content(Control({{3, 0, 0}}), "abc", std::string(3941, 'x'), 3);
  std::string tooLong = Content(Control({{3, 0, 0}}), "abc", std::string(5000, 'x'), 3);
  // A stream long enough that damage in its middle is found only by reading it through.
  const std::string large = Content(Control({{300000, 0, 0}}), RandomBytes(300000, 19), "", 300000);
  const std::string largeFile = PatchFile(large);
  std::string damaged = largeFile;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
  const std::string deflated = largeFile.substr(8);
  const std::string withoutCheck =
      U32(large.size()) + U32(deflated.size() - 4) + deflated.substr(0, deflated.size() - 4);
  const std::string trailing = U32(large.size()) + U32(deflated.size() + 5) + deflated + "extra";
  // expected: the content the patch holds (read up to the stored length), for a good patch.
  struct Case {
    const char* name;
    std::string file;
    int result;
    int error;
    std::string expected;
  } cases[] = {
      {"empty file", "", -2, 0, ""},
      {"decompressed length cut", good.substr(0, 3), -2, 0, ""},
      {"compressed length cut", good.substr(0, 6), -4, 0, ""},
      {"compressed content cut", good.substr(0, good.size() - 1), -6, 0, ""},
      {"compressed length of 2^31", U32(100) + U32(0x80000000u) + "x", -5, 8, ""},
      {"decompressed length of 2^32-1", U32(0xFFFFFFFFu) + good.substr(4), -7, 8, ""},
      {"not a zlib stream", U32(100) + U32(5) + "hello", -7, 0, ""},
      {"body shorter than stored", PatchFile(content, content.size() + 1), -7, 0, ""},
      {"body longer than twice stored", PatchFile(tooLong, 2000), -7, 0, ""},
      {"body longer than stored + 1000", PatchFile(longer, 2500), 1, 0, longer},
      {"damaged in the middle", damaged, -7, 0, ""},
      {"stream without its check value", withoutCheck, -7, 0, ""},
      {"bytes after the stream", trailing, 1, 0, large},
      {"exact", good, 1, 0, content},
      {"large", largeFile, 1, 0, large},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.Sub("patch"), c.file);
    int fd = open(dir.Sub("patch").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::unique_ptr<uint8_t[]> out;
    int64_t length = -1;
    int error = 0;
    EXPECT_EQ(ReadPatchFile(fd, out, length, error), c.result);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    PatchStream stream;
    int streamError = 0;
    EXPECT_EQ(stream.Open(fd, streamError), c.result);
    EXPECT_EQ(streamError, c.error);
    // The one pass reads the stream by the same rules: each good patch here makes a file of
    // its new size, every refused one nothing.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    {
      WriteFile(dir.Sub("old"), "old");
      WriteFile(dir.Sub("new"), "");
      const int oldFd = open(dir.Sub("old").c_str(), O_RDONLY);
      const int newFd = open(dir.Sub("new").c_str(), O_RDWR);
      EXPECT_EQ(ApplyPatchInOnePass(fd, oldFd, 3, newFd, kPatchSizeUnknown), c.result == 1);
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
      close(newFd);
      close(oldFd);
      if (c.result == 1) {
        EXPECT_EQ(ReadFile(dir.Sub("new")).size(), c.expected == large ? 300000u : 3u);
      }
    }
    if (c.result == 1) {
      const int64_t stored = static_cast<uint8_t>(c.file[0]) |
                             static_cast<uint8_t>(c.file[1]) << 8 |
                             static_cast<uint8_t>(c.file[2]) << 16;
      const std::string held = c.expected.substr(0, stored);
      EXPECT_EQ(length, stored);
      EXPECT_TRUE(std::string(reinterpret_cast<char*>(out.get()), stored) == held);
      EXPECT_EQ(stream.length(), stored);
      ASSERT_EQ(stream.headLength(), kPatchHeaderSize);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.head()), 32), held.substr(0, 32));
      // From the control block's mark a cursor reads on to the stored length and no further.
      auto cursor = stream.CursorAt(kPatchHeaderSize);
      ASSERT_TRUE(cursor);
      std::string rest(held.size(), '\0');
      EXPECT_EQ(cursor->Read(reinterpret_cast<uint8_t*>(rest.data()), 7), 7);
      const int64_t tail = cursor->Read(reinterpret_cast<uint8_t*>(rest.data()) + 7, stored);
      EXPECT_EQ(tail, stored - 39);
      EXPECT_TRUE(rest.substr(0, stored - 32) == held.substr(32));
    } else {
      EXPECT_FALSE(out);
    }
    close(fd);
  }
}

// Crafted patches are refused with their codes and never touch memory outside the buffers
// (this table also runs under the sanitizer build).
TEST(PatcherTest, HostilePatchesAreRefusedWithTheirCodes) {
  const std::string old = RandomBytes(64, 9);
  const std::string diff = RandomBytes(16, 10);
  const std::string extra = RandomBytes(16, 11);
  auto withHeader = [&](uint64_t controlLength, uint64_t diffLength, uint64_t newSize) {
    return PatchFile("BSDIFN40" + RawInteger(controlLength) + RawInteger(diffLength) +
                     RawInteger(newSize) + Control({{16, 16, 0}}) + diff + extra);
  };
  auto withControl = [&](const std::string& control, int64_t newSize = 32) {
    return PatchFile(Content(control, diff, extra, newSize));
  };
  const std::string corrupt = "Corrupt patch\n";
  struct Case {
    const char* name;
    std::string patch;
    int streaming, detail;
    std::string printed;
  } cases[] = {
      {"truncated file", withControl(Control({{16, 16, 0}})).substr(0, 20), -1, 10001, ""},
      {"huge stored length", U32(0xFFFFFFF0u) + U32(4) + "abcd", -1, 8, ""},
      {"header shorter than 32 bytes", PatchFile("BSDIFN40" + PatchInteger(0)), -2, 10002,
       "fread("},
      {"standard bsdiff magic",
       PatchFile(Content(Control({{16, 16, 0}}), diff, extra, 32, "BSDIFF40")), -2, 10002, corrupt},
      {"negative control length", withHeader(24 | 1ull << 63, 16, 32), -2, 10002, corrupt},
      {"control length with high bytes", withHeader(24 | 1ull << 32, 16, 32), -2, 10002, corrupt},
      {"diff length with high bytes", withHeader(24, 16 | 1ull << 40, 32), -2, 10002, corrupt},
      {"new size of 2^31", withHeader(24, 16, 1ull << 31), -2, 10002, corrupt},
      {"negative new size", withHeader(24, 16, 32 | 1ull << 63), -2, 10002, corrupt},
      {"control block beyond the patch", withHeader(1000, 16, 32), -8, 0,
       "fseeko(patchfile, 1032)"},
      {"diff block beyond the patch", withHeader(24, 1000, 32), -9, 0, "fseeko(patchfile, 1056)"},
      {"control cut inside a triple", withControl(Control({{16, 16, 0}}).substr(0, 20)), -12, -1,
       corrupt},
      {"no progress until the control ends", withControl(Control({{0, 0, 5}, {0, 0, 5}})), -12, -1,
       corrupt},
      {"negative diff run", withControl(Control({{-16, 16, 0}})), -12, -2, corrupt},
      {"negative extra run", withControl(Control({{16, -16, 0}})), -12, -2, corrupt},
      {"diff run beyond the new size", withControl(Control({{33, 0, 0}})), -12, -2, corrupt},
      {"diff run beyond the new size, the patch ending with its control block",
       PatchFile(Content(Control({{33, 0, 0}}), "", "", 32)), -12, -2, corrupt},
      {"diff run with high bytes",
       withControl(PatchInteger(16) + RawInteger(16 | 1ull << 32) + PatchInteger(0)), -12, -2,
       corrupt},
      {"old offset with high bytes",
       withControl(PatchInteger(16) + PatchInteger(16) + RawInteger(1ull << 48)), -12, -2, corrupt},
      {"largest diff run beyond the patch", withControl(Control({{0x7FFFFFFF, 0, 0}}), 0x7FFFFFFF),
       -12, -3, corrupt},
      {"diff run beyond the patch", withControl(Control({{16, 0, 0}, {20, 0, 0}}), 64), -12, -3,
       corrupt},
      {"extra run beyond the new size", withControl(Control({{16, 17, 0}})), -12, -4, corrupt},
      {"extra run beyond the patch", withControl(Control({{0, 40, 0}}), 64), -12, -5, corrupt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Applied a = ApplyBoth(dir, old, c.patch);
    EXPECT_EQ(a.streaming, c.streaming);
    EXPECT_EQ(a.detail, c.detail);
    EXPECT_EQ(a.inMemory, -1);
    EXPECT_NE(a.printed.find(c.printed), std::string::npos) << a.printed;
  }
}

// Random damage to the header and control block: both patchers agree on every patch, and
// either refuse it with a known code or rebuild the same file.
TEST(PatcherTest, DamagedPatchesGiveTheSameVerdictFromBothPatchers) {
  const std::string old = RandomBytes(4096, 15);
  const std::vector<Triple> triples = {
      {1000, 100, 50}, {500, 0, -2000}, {1200, 300, 700}, {800, 16, -100}};
  // The runs add up exactly: 3500 diff and 416 extra bytes make 3916, so the undamaged content is
  // a valid patch.
  const std::string content =
      Content(Control(triples), RandomBytes(3500, 16), RandomBytes(416, 17), 3916);
  // -1 is left out on purpose of the test: the damage is done before compression, so the stream
  // stays readable and the header and control checks have to find it.
  const std::vector<int> known = {0, -2, -8, -9, -12};
  std::mt19937 rng(18);
  TempDir dir;
  for (int round = 0; round < 400; ++round) {
    std::string damaged = content;
    for (int n = 1 + rng() % 3; n > 0; --n) {
      // Stays within the first 32 + 4 * 24 = 128 bytes, the header and the control block.
      size_t at = rng() % (kPatchHeaderSize + 24 * triples.size());
      // About one byte in four has its top bit forced on, which makes negative and oversized
      // values more frequent.
      damaged[at] = static_cast<char>(rng() % 4 == 0 ? 0x80 | rng() : rng());
    }
    SCOPED_TRACE(round);
    Applied a = ApplyBoth(dir, old, PatchFile(damaged));
    EXPECT_NE(std::find(known.begin(), known.end(), a.streaming), known.end()) << a.streaming;
    EXPECT_EQ(a.streaming == 0, a.inMemory == 0);
    if (a.streaming == 0 && a.inMemory == 0) {
      // Damage can leave a valid patch, for instance with another old offset, so the two outputs
      // are compared with each other and not with a fixed file.
      EXPECT_TRUE(a.streamingOutput == a.inMemoryOutput);
    }
  }
}

// Thousands of triples: the control, diff and extra blocks are read through windows far
// smaller than the blocks, each from its own place in one stream.
TEST(PatcherTest, ManyShortRunsGiveTheSameFileFromBothPatchers) {
  const std::string old = RandomBytes(200000, 20);
  std::mt19937 rng(21);
  std::vector<Triple> triples;
  int64_t newSize = 0, diffSize = 0, extraSize = 0;
  while (triples.size() < 20000) {
    // Braces fix the order of the three draws, so the seed gives the same triples with any
    // compiler. The cast comes before the subtraction because the generator's type is unsigned and
    // would wrap below zero.
    const Triple t{int64_t(rng() % 40), int64_t(rng() % 12), int64_t(rng() % 61) - 30};
    triples.push_back(t);
    diffSize += t.x;
    extraSize += t.y;
    // The old position advances by about 19.5 a triple, so it passes the 200000 old bytes roughly
    // halfway and the later runs also cover positions beyond the end.
    newSize += t.x + t.y;
  }
  const std::string patch = PatchFile(
      Content(Control(triples), RandomBytes(diffSize, 22), RandomBytes(extraSize, 23), newSize));
  TempDir dir;
  Applied a = ApplyBoth(dir, old, patch);
  EXPECT_EQ(a.streaming, 0);
  EXPECT_EQ(a.inMemory, 0);
  EXPECT_EQ(a.streamingOutput.size(), size_t(newSize));
  EXPECT_TRUE(a.streamingOutput == a.inMemoryOutput);
}

// The whole stream is checked before the old file is opened or the new one created: a patch
// damaged near its end leaves an existing new file as it was.
TEST(PatcherTest, DamagedStreamIsRefusedBeforeAnythingIsWritten) {
  const int64_t size = 3 << 20;
  const std::string old = RandomBytes(size, 24);
  std::string diff(size, '\0');
  for (int64_t i = 0; i < size; i += 997) diff[i] = 3;
  std::string patch = PatchFile(Content(Control({{size, 0, 0}}), diff, "", size));
  patch[patch.size() - 2] = static_cast<char>(patch[patch.size() - 2] ^ 1);
  TempDir dir;
  WriteFile(dir.Sub("old"), old);
  WriteFile(dir.Sub("patch"), patch);
  WriteFile(dir.Sub("new"), "earlier file");
  int detail = 0;
  EXPECT_EQ(PatchFileStreaming(dir.Sub("none"), dir.Sub("new"), dir.Sub("patch"), size, detail),
            -1);
  EXPECT_EQ(detail, kPatchErrorUnreadable);
  EXPECT_EQ(PatchFileStreaming(dir.Sub("old"), dir.Sub("new"), dir.Sub("patch"), size, detail), -1);
  EXPECT_EQ(detail, kPatchErrorUnreadable);
  EXPECT_EQ(ReadFile(dir.Sub("new")), "earlier file");
}

// The one pass takes the content once, in stream order, and sends each byte to the diff
// run and the extra run it belongs to: here the diff runs read on into the extra block, runs
// cross the 1 MiB pieces the stream comes in, and the stream holds more than its stored
// length. Its file is the careful way's and the in-memory patcher's.
TEST(PatcherTest, OnePassSendsEachByteToItsRuns) {
  const std::string old = RandomBytes(3 << 20, 40);
  const int64_t big = (1 << 20) + 4097;
  struct Case {
    const char* name;
    std::vector<Triple> triples;
    std::string diff, extra;
    int64_t newSize;
    int64_t storedLength;
  } cases[] = {
      {"diff runs reading into the extra block",
       {{10, 5, 3}, {8, 2, -20}},
       RandomBytes(4, 41),
       RandomBytes(30, 42),
       25,
       -1},
      {"runs across the pieces",
       {{big, big, -big / 2}, {0, 3, 0}, {big, 0, 1000}},
       RandomBytes(2 * big, 43),
       RandomBytes(big + 3, 44),
       3 * big + 3,
       -1},
      {"content beyond the stored length",
       {{100, 20, 0}},
       RandomBytes(100, 45),
       RandomBytes(520, 46),
       120,
       kPatchHeaderSize + 24 + 100 + 20},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Applied a = ApplyBoth(
        dir, old,
        PatchFile(Content(Control(c.triples), c.diff, c.extra, c.newSize), c.storedLength));
    EXPECT_EQ(a.streaming, 0);
    EXPECT_EQ(a.inMemory, 0);
    EXPECT_EQ(a.streamingOutput.size(), size_t(c.newSize));
    EXPECT_TRUE(a.streamingOutput == a.inMemoryOutput);
  }
}

// The one pass writes a file without a name and names it only when the whole stream has
// checked out: a patch damaged at its end leaves nothing in the folder, and a good one leaves
// the new file with the mode a created file gets.
TEST(PatcherTest, OnePassNamesItsFileOnlyWhenTheStreamIsSound) {
  const int64_t size = 3 << 20;
  const std::string old = RandomBytes(size, 47);
  std::string diff(size, '\0');
  for (int64_t i = 0; i < size; i += 991) diff[i] = 5;
  const std::string good = PatchFile(Content(Control({{size, 0, 0}}), diff, "", size));
  std::string damaged = good;
  damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 1);
  TempDir dir;
  WriteFile(dir.Sub("old"), old);
  CreateDirectories(dir.Sub("out"));
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Sub("out")))
      names.push_back(e.path().filename().string());
    return names;
  };
  WriteFile(dir.Sub("patch"), damaged);
  int detail = 0;
  EXPECT_EQ(PatchFileStreaming(dir.Sub("old"), dir.Sub("out/new"), dir.Sub("patch"), size, detail),
            -1);
  EXPECT_EQ(detail, kPatchErrorUnreadable);
  EXPECT_TRUE(entries().empty());
  WriteFile(dir.Sub("patch"), good);
  EXPECT_EQ(PatchFileStreaming(dir.Sub("old"), dir.Sub("out/new"), dir.Sub("patch"), size, detail),
            0);
  EXPECT_EQ(entries(), std::vector<std::string>{"new"});
  std::string expected = old;
  for (int64_t i = 0; i < size; i += 991) expected[i] = static_cast<char>(expected[i] + 5);
  EXPECT_TRUE(ReadFile(dir.Sub("out/new")) == expected);
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(dir.Sub("out/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
}

TEST(PatcherTest, EmptyNewFileNeedsNoControlData) {
  TempDir dir;
  WriteFile(dir.Sub("new_streaming"), "previous content");
  // The content is the bare 32-byte header. With a new size of 0 no triple is needed, whereas an
  // empty control block with bytes still to write is refused.
  Applied a = ApplyBoth(dir, "old", PatchFile(Content("", "", "", 0)));
  EXPECT_EQ(a.streaming, 0);
  EXPECT_EQ(a.inMemory, 0);
  struct stat st;
  // stat tells an empty file from one that was never created.
  ASSERT_EQ(stat(dir.Sub("new_streaming").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(stat(dir.Sub("new_memory").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST(PatcherTest, ExitRequestStopsTheStreamingPatcher) {
  const std::string old = RandomBytes(64, 12);
  const std::string shortRuns = PatchFile(
      Content(Control({{16, 16, 0}, {16, 16, 0}}), RandomBytes(32, 13), RandomBytes(32, 14), 64));
  const std::string zeros(kPatchChunkSize + 1, '\0');
  const std::string longDiff = PatchFile(
      Content(Control({{int64_t(zeros.size()), 0, 0}}), zeros, "", int64_t(zeros.size())));
  const std::string longExtra = PatchFile(
      Content(Control({{0, int64_t(zeros.size()), 0}}), "", zeros, int64_t(zeros.size())));
  struct Case {
    const char* name;
    const std::string& patch;
    int detail;
  } cases[] = {
      {"between triples", shortRuns, kPatchLoopCancelled},
      {"after a full chunk of a diff run", longDiff, kPatchLoopDiffFailed},
      {"after a full chunk of an extra run", longExtra, kPatchLoopExtraFailed},
  };
  TempDir dir;
  WriteFile(dir.Sub("old"), old);
  std::atomic<bool> stop{true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.Sub("patch"), c.patch);
    int detail = 0;
    EXPECT_EQ(PatchFileStreaming(dir.Sub("old"), dir.Sub("new"), dir.Sub("patch"),
                                 kPatchSizeUnknown, detail, &stop),
              -12);
    EXPECT_EQ(detail, c.detail);
  }
  stop = false;
  WriteFile(dir.Sub("patch"), longExtra);
  int detail = 0;
  EXPECT_EQ(PatchFileStreaming(dir.Sub("old"), dir.Sub("new"), dir.Sub("patch"), kPatchSizeUnknown,
                               detail, &stop),
            0);
}

TEST(PatcherTest, FilesThatCannotBeOpenedOrWrittenGiveTheirErrors) {
  TempDir dir;
  const std::string patch = PatchFile(Content(Control({{3, 0, 0}}), "abc", "", 3));
  WriteFile(dir.Sub("old"), "old");
  WriteFile(dir.Sub("patch"), patch);
  CreateDirectories(dir.Sub("folder"));
  struct Case {
    const char* name;
    std::string old, now, patch;
    int streaming, detail;
    std::string printed;
  } cases[] = {
      {"missing patch", dir.Sub("old"), dir.Sub("new"), dir.Sub("none"), -1, 2, ""},
      {"missing old file", dir.Sub("none"), dir.Sub("new"), dir.Sub("patch"), -3, 2, "old file: "},
      {"old file is a folder, retried", dir.Sub("folder"), dir.Sub("new"), dir.Sub("patch"), -3, 5,
       "old file: "},
      {"new file in a missing folder", dir.Sub("old"), dir.Sub("none/new"), dir.Sub("patch"), -4, 2,
       "failed to write new file: "},
      {"new file on a full device", dir.Sub("old"), "/dev/full", dir.Sub("patch"), -12,
       kPatchLoopDiffFailed, "failed to write to new file: /dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int detail = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PatchFileStreaming(c.old, c.now, c.patch, 3, detail), c.streaming);
    EXPECT_EQ(detail, c.detail);
    if (c.detail == 5) {
      // Three attempts, a second apart.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(PatchFileInMemory(c.old, c.now, c.patch, 3), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.printed), std::string::npos);
  }
}

// The entry's size bounds what a patch may make: a header that declares another new size
// or a content beyond what a patch for the entry needs is refused before a byte is written
// or the content is held, and a patch for exactly the entry still applies.
TEST(PatcherTest, NewSizeAndContentAreBoundByTheEntrysSize) {
  const std::string old = RandomBytes(4096, 30);
  const std::string extra = RandomBytes(8192, 31);
  const std::string zeros(8 << 20, '\0');
  struct Case {
    const char* name;
    std::string patch;
    int64_t expectedSize;
    int streaming;
    std::string printed;
  } cases[] = {
      {"new size twice the entry's", PatchFile(Content(Control({{0, 8192, 0}}), "", extra, 8192)),
       4096, -2, "Corrupt param of newsize\n"},
      {"new size below the entry's", PatchFile(Content(Control({{0, 4096, 0}}), "", extra, 4096)),
       8192, -2, "Corrupt param of newsize\n"},
      {"small patch inflating far beyond the entry",
       PatchFile(Content(Control({{0, int64_t(zeros.size()), 0}}), "", zeros, zeros.size())), 4096,
       -2, "Corrupt patch length for new size 4096"},
      {"the entry's size, with a content far beyond it",
       PatchFile(Content(Control({{0, 4096, 0}}), "", zeros, 4096)), 4096, -2,
       "Corrupt patch length for new size 4096"},
      {"exactly the entry's size", PatchFile(Content(Control({{0, 8192, 0}}), "", extra, 8192)),
       8192, 0, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Applied a = ApplyBoth(dir, old, c.patch, c.expectedSize);
    EXPECT_EQ(a.streaming, c.streaming);
    EXPECT_EQ(a.detail, c.streaming == 0 ? 0 : kPatchErrorBadHeader);
    EXPECT_EQ(a.inMemory, c.streaming == 0 ? 0 : -1);
    EXPECT_NE(a.printed.find(c.printed), std::string::npos) << a.printed;
    if (c.streaming == 0) {
      EXPECT_TRUE(a.streamingOutput == extra);
      EXPECT_TRUE(a.inMemoryOutput == extra);
    } else {
      EXPECT_FALSE(Exists(dir.Sub("new_streaming")));
      EXPECT_FALSE(Exists(dir.Sub("new_memory")));
    }
  }
}

// A patch that cannot be finished leaves nothing behind: on a drive too small for the new
// file the partial output would otherwise keep the drive full.
TEST(PatcherTest, UnfinishedNewFileIsDeleted) {
  TempDir dir;
  const std::string drive = dir.Sub("drive");
  ScopedTmpfs tmpfs(drive, "1m");
  if (!tmpfs.ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  auto freeBytes = [&] {
    struct statvfs st;
    EXPECT_EQ(statvfs(drive.c_str(), &st), 0);
    return uint64_t{st.f_bavail} * st.f_frsize;
  };
  const uint64_t empty = freeBytes();
  const int64_t size = 3 << 20;
  const std::string extra = RandomBytes(size, 32);
  const std::string old = RandomBytes(64, 33);
  struct Case {
    const char* name;
    std::string patch, newPath;
    int detail;
  } cases[] = {
      {"drive full", PatchFile(Content(Control({{0, size, 0}}), "", extra, size)), drive + "/new",
       kPatchLoopExtraFailed},
      {"patch ends early", PatchFile(Content(Control({{0, size / 2, 0}}), "", extra, size)),
       dir.Sub("new"), kPatchLoopControlCut},
  };
  WriteFile(dir.Sub("old"), old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.Sub("patch"), c.patch);
    int detail = 0;
    EXPECT_EQ(PatchFileStreaming(dir.Sub("old"), c.newPath, dir.Sub("patch"), size, detail), -12);
    EXPECT_EQ(detail, c.detail);
    EXPECT_FALSE(Exists(c.newPath));
    testing::internal::CaptureStderr();
    EXPECT_EQ(PatchFileInMemory(dir.Sub("old"), c.newPath, dir.Sub("patch"), size), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Exists(c.newPath));
    EXPECT_EQ(freeBytes(), empty);
  }
}

// The new file is created empty before the old one is read, so an old and a new path that
// name one file (the same path, another spelling of it, or a hard link) are refused and
// the old file keeps its bytes.
TEST(PatcherTest, OldFileIsNeverItsOwnNewFile) {
  TempDir dir;
  const std::string old = RandomBytes(4096, 34);
  const std::string diff = RandomBytes(4096, 35);
  WriteFile(dir.Sub("patch"), PatchFile(Content(Control({{4096, 0, 0}}), diff, "", 4096)));
  CreateDirectories(dir.Sub("sub"));
  WriteFile(dir.Sub("old"), old);
  ASSERT_EQ(link(dir.Sub("old").c_str(), dir.Sub("linked").c_str()), 0);
  for (const std::string& target : {dir.Sub("old"), dir.Sub("sub/../old"), dir.Sub("linked")}) {
    SCOPED_TRACE(target);
    int detail = 0;
    EXPECT_EQ(PatchFileStreaming(dir.Sub("old"), target, dir.Sub("patch"), 4096, detail), -4);
    EXPECT_EQ(detail, kPatchErrorSameFile);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PatchFileInMemory(dir.Sub("old"), target, dir.Sub("patch"), 4096), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("one file"), std::string::npos);
    EXPECT_TRUE(ReadFile(dir.Sub("old")) == old);
  }
}

}  // namespace
