// The program's one monotonic clock, read by the engine's ticks, timers and intervals. It
// never goes back; tests may move it forward, so that an interval of minutes or hours passes
// at once instead of in real time or only after the machine has been up long enough.
#pragma once

#include <cstdint>

namespace platform {

// Microseconds since an arbitrary start, plus what tests have added.
int64_t MonotonicMicros();
// The same clock in milliseconds modulo 0x7fffffff: the engine's tick count.
uint32_t TickCount32();
// Moves the clock forward by that many microseconds (negative values are ignored). Tests only.
void AdvanceClockForTesting(int64_t microseconds);

}  // namespace platform
