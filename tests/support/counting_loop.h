// A message loop for a thread id whose work a test only counts: what is posted to it is
// never run, and what is posted to run at once is counted (timers, such as the carousel's,
// are not).
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/base/thread.h"

namespace testing_support {

class CountingLoop : public platform::MessageLoop {
 public:
  void Post(platform::Task, int64_t delayUs) override {
    if (delayUs == 0) ++posts;
  }
  void Run() override {}
  void Quit() override {}
  std::atomic<int> posts{0};
};

}  // namespace testing_support
