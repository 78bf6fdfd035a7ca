// The patch format's integers for tests and benchmarks that write patches by hand.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// Eight bytes, least significant first, the top bit of the last one the sign.
inline std::string PatchInteger(int64_t value) {
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(magnitude >> (8 * i));
  if (value < 0) out[7] = static_cast<char>(out[7] | 0x80);
  return out;
}

}  // namespace testing_support
