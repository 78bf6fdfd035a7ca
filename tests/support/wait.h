// Waiting in tests for something another thread or process does. The tests check behaviour,
// never speed, so the limits are generous and only end a wait that would never end.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Asks the condition every pollMs until it holds or timeoutMs have passed; true when it held.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000, int pollMs = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

}  // namespace testing_support
