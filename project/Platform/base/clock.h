// The program's one monotonic clock, read by the engine's ticks, timers and intervals. It
// never goes back while an engine runs; tests may start it as on a machine that has just
// booted, and move it forward, so that an interval of minutes or hours passes at once instead
// of in real time.
#pragma once

#include <cstdint>

namespace platform {

// The tick count runs from 0 to kTickPeriod - 1 milliseconds and then starts again at 0,
// about 24.8 days after the machine started.
inline constexpr uint32_t kTickPeriod = 2147483647;

// Microseconds since an arbitrary start, plus what tests have added.
int64_t MonotonicMicros();
// The same clock in milliseconds modulo kTickPeriod: the engine's tick count.
uint32_t TickCount32();
// Milliseconds from the tick mark to the tick now, across the count's wrap. A plain unsigned
// difference would read a wrap as an interval of more than 24 days.
uint32_t TicksSince(uint32_t mark, uint32_t now);
// The tick that many milliseconds before now, as a mark whose interval has just passed.
uint32_t TicksBefore(uint32_t now, uint32_t milliseconds);
// Moves the clock forward by that many microseconds (negative values are ignored). Tests only.
void AdvanceClockForTesting(int64_t microseconds);
// From now on the clock reads that many microseconds, as on a machine started that long ago,
// plus what AdvanceClockForTesting adds later. Tests only: before an engine reads the clock,
// or on the engine's thread between its ticks.
void StartClockForTesting(int64_t microseconds);

}  // namespace platform
