// A message loop for a thread id whose work a test only counts: what is posted to it is
// counted and never run.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/base/thread.h"

namespace testing_support {

class CountingLoop : public platform::MessageLoop {
 public:
  void Post(platform::Task, int64_t) override { ++posts; }
  void Run() override {}
  void Quit() override {}
  std::atomic<int> posts{0};
};

}  // namespace testing_support
