/*
 * Checks MD5 hashing by three routes: a whole buffer in one call, a running object fed in pieces,
 * and files or open descriptors read to their end. Published digests anchor the one-shot call,
 * which then serves as the reference for the piecewise route, while the md5sum tool vouches for
 * the file routes. The failure tests pin what the outputs hold afterwards, an empty digest and a
 * count of zero.
 */
#include "Launcher/core/md5.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

// The i / 7 term keeps the bytes from repeating every 256, so a block hashed twice or out of order
// changes the digest. Byte 7 is (917 + 1) & 0xff = 150.
std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// md5sum's verdict on a file, as the independent reference.
std::string ReferenceMd5(const std::string& path) {
  // md5sum prints 32 hex digits and then the file name, so only the digits are kept. The path sits
  // in single quotes and must not contain one.
  return RunCommand("md5sum '" + path + "'").substr(0, 32);
}

TEST(Md5Test, Rfc1321TestSuite) {
  // The 62-byte input leaves no room for the padding and length in its 64-byte block, and the
  // 80-byte one spans two blocks of data.
  const struct {
    const char* input;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Md5OfBytes(c.input, std::string(c.input).size()), c.digest) << '"' << c.input << '"';
  }
}

TEST(Md5Test, PiecewiseUpdatesAndRepeatedFinishMatchOneShot) {
  std::string bytes = PatternBytes(1000);
  std::string whole = Md5OfBytes(bytes.data(), bytes.size());
  // The sizes sit around the 64-byte block and around 56, where the 8-byte length no longer fits.
  // A piece of 999 leaves one byte for the last update.
  for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 999}) {
    Md5 md5;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      md5.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
      // Taking the digest midway must not disturb the running state.
      md5.Finish();
    }
    EXPECT_EQ(md5.HexDigest(), whole) << "piece " << piece;
    EXPECT_EQ(md5.HexDigest(), whole) << "second Finish, piece " << piece;
  }
}

TEST(Md5Test, FilesOfBoundarySizesMatchMd5sum) {
  TempDir dir;
  for (size_t size : {0, 1, 55, 56, 64, 640, 1023, 1024, 1025, 4096, (1 << 20) + 1, 3 << 20}) {
    std::string path = dir.Sub("f" + std::to_string(size));
    WriteFile(path, PatternBytes(size));
    std::string expected = ReferenceMd5(path);
    std::string hex;
    // Starting at -1 shows that the empty file really writes a count of 0.
    int64_t count = -1;
    EXPECT_TRUE(ComputeFileMd5(path, expected, hex, count)) << size;
    EXPECT_EQ(hex, expected) << size;
    EXPECT_EQ(count, static_cast<int64_t>(size));

    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ComputeStreamMd5(fd, hex, count));
    EXPECT_EQ(hex, expected) << size;
    // Nothing may open a descriptor between the hashing and this line, as the number could be
    // reused and the close would then succeed.
    EXPECT_EQ(close(fd), -1) << "the descriptor is closed";
  }
}

TEST(Md5Test, ComparisonIsExactAndLowerCase) {
  TempDir dir;
  std::string path = dir.Sub("abc");
  WriteFile(path, "abc");
  std::string hex;
  int64_t count = 0;
  // A mismatch still fills in the digest and the count.
  EXPECT_FALSE(ComputeFileMd5(path, "900150983CD24FB0D6963F7D28E17F72", hex, count));
  EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(ComputeFileMd5(path, "", hex, count));
  EXPECT_TRUE(ComputeFileMd5(path, "900150983cd24fb0d6963f7d28e17f72", hex, count));
}

TEST(Md5Test, WhatIsNotARegularFileIsRefused) {
  TempDir dir;
  std::string fifo = dir.Sub("fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir.Sub("missing"), dir.path(), fifo}) {
    std::string hex = "old";
    int64_t count = 5;
    // This is the digest of empty input, so hashing zero bytes by mistake would count as a match.
    EXPECT_FALSE(ComputeFileMd5(path, "d41d8cd98f00b204e9800998ecf8427e", hex, count)) << path;
    EXPECT_EQ(hex, "") << path;
    EXPECT_EQ(count, 0) << path;
  }
}

TEST(Md5Test, ReadErrorPartWayIsAFailureNotADigest) {
  // Reading this process's memory through /proc runs into an unmapped page after one
  // readable page: the first chunk fails after a page, so nothing is hashed.
  long page = sysconf(_SC_PAGESIZE);
  void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(munmap(static_cast<char*>(area) + page, page), 0);
  int fd = open("/proc/self/mem", O_RDONLY);
  ASSERT_GE(fd, 0);
  // In /proc/self/mem the file offset is the memory address.
  ASSERT_EQ(lseek(fd, reinterpret_cast<off_t>(area), SEEK_SET), reinterpret_cast<off_t>(area));
  std::string hex = "old";
  int64_t count = 0;
  EXPECT_FALSE(ComputeStreamMd5(fd, hex, count));
  EXPECT_EQ(hex, "");
  EXPECT_EQ(count, 0);
  munmap(area, page);
}

}  // namespace
