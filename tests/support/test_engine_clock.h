// An engine clock that the test moves itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "Launcher/engine/engine_clock.h"
#include "Platform/base/clock.h"
#include "support/just_booted.h"

namespace testing_support {

// Reads as on a machine that booted a minute ago until the test moves it; the engine reads it
// on its thread, the test may move it from any.
class TestEngineClock : public ktn::EngineClock {
 public:
  uint32_t TickCount32() const override {
    return static_cast<uint32_t>((micros_.load() / 1000) % platform::kTickPeriod);
  }
  // Negative values are ignored: the clock never goes back while an engine runs.
  void AdvanceMicros(int64_t micros) {
    if (micros > 0) micros_ += micros;
  }
  // From now on the clock reads that many microseconds, as on a machine started that long ago.
  void StartAt(int64_t micros) { micros_ = micros; }

 private:
  std::atomic<int64_t> micros_{int64_t{kJustBootedSeconds} * 1000000};
};

}  // namespace testing_support
