/*
 * Reads the steady clock and adds an offset that only grows, so the sum never goes back. The
 * offset is atomic because different threads may read and advance it.
 */
#include "Platform/base/clock.h"

#include <atomic>
#include <chrono>

namespace platform {

namespace {

std::atomic<int64_t> g_advancedMicros{0};

}  // namespace

int64_t MonotonicMicros() {
  const int64_t real = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
  return real + g_advancedMicros.load(std::memory_order_relaxed);
}

uint32_t TickCount32() {
  // Wraps to 0 after 2147483647 ms, about 24.8 days, so a later tick can be the smaller number.
  return static_cast<uint32_t>((MonotonicMicros() / 1000) % 2147483647);
}

void AdvanceClockForTesting(int64_t microseconds) {
  if (microseconds > 0) g_advancedMicros.fetch_add(microseconds, std::memory_order_relaxed);
}

}  // namespace platform
