/*
 * Computes MD5 digests of memory, open descriptors and files, and gives them as hexadecimal text.
 * Md5 cuts its input into 64-byte blocks: Update keeps an incomplete block in buffer_, Transform
 * mixes whole blocks into the four state words, and Finish pads a copy of the object to read out
 * the digest. ComputeFileMd5 opens the file and hands the descriptor to ComputeStreamMd5, which
 * feeds an Md5 chunk by chunk and closes it. An Md5 object has no lock, so threads must not share
 * one while it is being updated.
 */
#include "Launcher/core/md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <memory>

#include "Platform/base/fd_io.h"

namespace ktn {

namespace {

// Also serves as the end test in ComputeStreamMd5, where a read shorter than this is the last one.
constexpr size_t kReadChunk = 1 << 20;

// n must lie between 1 and 31, because a shift by 32 is undefined; the steps below use 4 to 23.
// For example, 0x80000001 rotated by 4 is 0x00000018.
inline uint32_t Rotate(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// The bytes 01 02 03 04 give 0x04030201 on either byte order. memcpy is used because p may point
// anywhere in the caller's bytes, without alignment.
inline uint32_t LoadLittle(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// The round functions in the forms that need the fewest operations after b, the value the
// step before has just made: F is the RFC's selection rewritten without the NOT. Each step
// waits on that chain, so its length is the speed of the whole hash.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = Rotate(a, s) + b
// G selects c where d is clear and b where it is set; the two halves never overlap, so they
// may be added one at a time, and the half without b is added before b is known.
#define MD5_G_STEP(a, b, c, d, x, t, s) \
  a += (x) + (t) + ((c) & ~(d));        \
  a += (b) & (d);                       \
  a = Rotate(a, s) + b
// Where a bit of x is set, z ^ (y ^ z) leaves y; where it is clear, z stays.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Needs count * 64 readable bytes at p. The state lives in locals across all blocks and is written
// back once at the end, so a count of 0 leaves it unchanged.
void TransformBlocks(uint32_t state[4], const uint8_t* p, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count > 0; --count, p += 64) {
    const uint32_t aa = a, bb = b, cc = c, dd = d;
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLittle(p + 4 * i);

    // The register names shift by one place per step, so the value just made is always the next
    // step's b. The steps therefore cannot be reordered. This round takes the words in order.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // The word index starts at 1 and grows by 5 modulo 16: 1, 6, 11, 0.
    MD5_G_STEP(a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_G_STEP(d, a, b, c, x[6], 0xc040b340, 9);
    MD5_G_STEP(c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_G_STEP(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_G_STEP(a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_G_STEP(d, a, b, c, x[10], 0x02441453, 9);
    MD5_G_STEP(c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_G_STEP(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_G_STEP(a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_G_STEP(d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_G_STEP(c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_G_STEP(b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_G_STEP(a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_G_STEP(d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_G_STEP(c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_G_STEP(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Here the index starts at 5 and grows by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Here it starts at 0 and grows by 7 modulo 16: 0, 7, 14, 5.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // The values from before the block are added back, wrapping at 32 bits, and the sums are the
    // input of the next block.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G_STEP
#undef MD5_H
#undef MD5_I

// One read buffer per thread, so hashing many small files costs no allocation each.
uint8_t* ReadBuffer() {
  // The next call on the same thread returns the same memory, so the content is good only until
  // then. It is freed when the thread ends.
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadChunk]);
  return buffer.get();
}

}  // namespace

// The four starting words are those set by RFC 1321.
Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, buffer_{} {}

// Does not touch bitCount_; Update has to count the bytes itself.
void Md5::Transform(const uint8_t* blocks, size_t count) {
  TransformBlocks(state_, blocks, count);
}

void Md5::Update(const void* bytes, size_t count) {
  const uint8_t* input = static_cast<const uint8_t*>(bytes);
  // The number of bytes waiting in buffer_, taken before the new bytes are counted. After 100
  // bytes bitCount_ is 800, and 100 & 63 gives 36.
  size_t held = static_cast<size_t>((bitCount_ >> 3) & 63);
  bitCount_ += static_cast<uint64_t>(count) << 3;
  if (held > 0) {
    // With 10 bytes held and 70 given, 54 complete the block and 16 go on to the code below.
    size_t take = 64 - held;
    if (count < take) {
      std::memcpy(buffer_ + held, input, count);
      return;
    }
    std::memcpy(buffer_ + held, input, take);
    Transform(buffer_, 1);
    input += take;
    count -= take;
  }
  // Whole blocks go straight from the caller's bytes.
  if (count >= 64) {
    // With 200 bytes left, 3 blocks are hashed, the input moves on by 192 and 8 bytes remain.
    Transform(input, count / 64);
    input += count & ~size_t{63};
    count &= 63;
  }
  // No bytes are held at this point, so the rest goes to the start of the buffer.
  if (count > 0) std::memcpy(buffer_, input, count);
}

std::array<uint8_t, 16> Md5::Finish() const {
  Md5 copy = *this;
  uint8_t length[8];
  // The length comes from this object, not the copy, since padding raises the copy's count. The
  // low byte goes first.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bitCount_ >> (8 * i));
  static const uint8_t kPadding[64] = {0x80};
  size_t held = static_cast<size_t>((bitCount_ >> 3) & 63);
  // Pads until 8 bytes of a block are free, with at least one byte. 10 held bytes take 46; 60 held
  // bytes take 60, which runs into a second block. The longest case, 56 held, takes all 64 bytes
  // of kPadding.
  copy.Update(kPadding, held < 56 ? 56 - held : 120 - held);
  // These 8 bytes fill the last block exactly, which makes Update hash it.
  copy.Update(length, 8);
  std::array<uint8_t, 16> digest;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(copy.state_[i] >> (8 * j));
  return digest;
}

std::string Md5::HexDigest() const {
  return Md5Hex(Finish());
}

std::string Md5Hex(const std::array<uint8_t, 16>& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    // The high half of each byte comes first, so 0xd4 becomes "d4".
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return hex;
}

std::string Md5OfBytes(const void* bytes, size_t count) {
  Md5 md5;
  md5.Update(bytes, count);
  return md5.HexDigest();
}

bool ComputeStreamMd5(int fd, std::string& hex, int64_t& count,
                      const std::atomic<bool>* keepGoing) {
  hex.clear();
  count = 0;
  if (fd < 0) return false;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  uint8_t* buffer = ReadBuffer();
  Md5 md5;
  bool ok = true;
  for (;;) {
    // Checked before the first chunk too, so a flag that is already cleared ends with a count of
    // 0.
    if (keepGoing && !*keepGoing) {
      ok = false;
      break;
    }
    const int64_t n = platform::ReadFully(fd, buffer, kReadChunk);
    if (n < 0) {
      ok = false;
      break;
    }
    md5.Update(buffer, static_cast<size_t>(n));
    count += n;
    // A file of exactly 1 MiB takes a second read, which returns 0 and ends the loop.
    if (n < static_cast<int64_t>(kReadChunk)) break;
  }
  ::close(fd);
  if (ok) hex = md5.HexDigest();
  return ok;
}

bool ComputeFileMd5(const std::string& path, const std::string& expected, std::string& hex,
                    int64_t& count) {
  hex.clear();
  count = 0;
  const int fd = platform::OpenRegularFileForReading(path);
  if (fd < 0) return false;
  // On a mismatch hex keeps the digest that was found, which lets the caller tell a different file
  // from an unreadable one.
  return ComputeStreamMd5(fd, hex, count) && hex == expected;
}

}  // namespace ktn
