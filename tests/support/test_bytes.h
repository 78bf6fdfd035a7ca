// Contents for test files: seeded pseudo-random bytes, and the MD5 that maps and resume
// files name them by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Launcher/core/md5.h"

namespace testing_support {

// The MD5 of the bytes as 32 lower-case hex digits.
inline std::string Md5Of(const std::string& bytes) {
  return ktn::Md5OfBytes(bytes.data(), bytes.size());
}

// The MD5 of a file's content; "" when it cannot be read.
inline std::string FileMd5(const std::string& path) {
  std::string hex;
  int64_t count = 0;
  // Its result compares with the digest expected; with none asked for, hex is the answer.
  ktn::ComputeFileMd5(path, "", hex, count);
  return hex;
}

// Seeded pseudo-random bytes (xorshift): two calls with one seed agree.
inline std::string Bytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace testing_support
