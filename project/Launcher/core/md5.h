// MD5 (RFC 1321) and the hashing of files. A digest's text form is 32 lower-case
// hexadecimal digits, compared exactly.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ktn {

class Md5 {
 public:
  Md5();
  void Update(const void* bytes, size_t count);
  // The digest of everything consumed so far; the running state is left as it was, so
  // Update may go on afterwards.
  std::array<uint8_t, 16> Finish() const;
  // Finish() in text form.
  std::string HexDigest() const;

 private:
  // Consumes count whole 64-byte blocks.
  void Transform(const uint8_t* blocks, size_t count);
  uint32_t state_[4];
  uint64_t bitCount_ = 0;
  uint8_t buffer_[64];
};

std::string Md5Hex(const std::array<uint8_t, 16>& digest);
// The digest text of a byte string held in memory.
std::string Md5OfBytes(const void* bytes, size_t count);

// Hashes an open descriptor from its current position to its end, in chunks of 1 MiB, and
// closes it. False when a read fails part-way, or when keepGoing (if given) is found cleared
// between two chunks, so a stop never waits for a large file to be read through: then hex is
// empty and count holds the bytes of the chunks hashed before. The count is 64-bit, so files of 2
// GiB and more are counted whole.
bool ComputeStreamMd5(int fd, std::string& hex, int64_t& count,
                      const std::atomic<bool>* keepGoing = nullptr);

// True when the regular file at path has the digest text expected (exact comparison). hex
// and count say how far it got; a file that cannot be opened, is not a regular file or fails
// to read through gives false with an empty hex.
bool ComputeFileMd5(const std::string& path, const std::string& expected, std::string& hex,
                    int64_t& count);

}  // namespace ktn
