#include "Platform/base/clock.h"

#include <atomic>
#include <chrono>

namespace platform {

namespace {

std::atomic<int64_t> g_offsetMicros{0};

int64_t RealMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t MonotonicMicros() {
  return RealMicros() + g_offsetMicros.load(std::memory_order_relaxed);
}

uint32_t TickCount32() {
  return static_cast<uint32_t>((MonotonicMicros() / 1000) % kTickPeriod);
}

uint32_t TicksSince(uint32_t mark, uint32_t now) {
  now %= kTickPeriod;
  mark %= kTickPeriod;
  return now >= mark ? now - mark : kTickPeriod - mark + now;
}

uint32_t TicksBefore(uint32_t now, uint32_t milliseconds) {
  now %= kTickPeriod;
  milliseconds %= kTickPeriod;
  return now >= milliseconds ? now - milliseconds : kTickPeriod - milliseconds + now;
}

void AdvanceClockForTesting(int64_t microseconds) {
  if (microseconds > 0) g_offsetMicros.fetch_add(microseconds, std::memory_order_relaxed);
}

void StartClockForTesting(int64_t microseconds) {
  g_offsetMicros.store(microseconds - RealMicros(), std::memory_order_relaxed);
}

}  // namespace platform
