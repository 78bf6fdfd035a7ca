// The clock of the engine's intervals and time slices, as the engine's tick count
// (milliseconds modulo platform::kTickPeriod). The product's reads the one monotonic clock of
// Platform/base; a test hands its engine a clock it moves itself.
#pragma once

#include <cstdint>

namespace ktn {

class EngineClock {
 public:
  virtual ~EngineClock() = default;
  virtual uint32_t TickCount32() const = 0;
};

// Platform/base's monotonic clock.
const EngineClock& MonotonicEngineClock();

}  // namespace ktn
