// A message loop for a thread id that a test plays itself: nothing posted to it runs until
// the test says so. It keeps and counts what is posted to run at once (tasks) apart from what
// is posted with a delay (timers, such as the carousel's), and runs either kind on the thread
// that asks. Thread-safe: any thread may post while the test takes, runs or counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/base/thread.h"

namespace testing_support {

class RecordingLoop : public platform::MessageLoop {
 public:
  void Post(platform::Task task, int64_t delayUs) override;
  void Run() override {}
  void Quit() override {}

  // Posts so far, kept or not: those to run at once, and those with a delay.
  int Posts() const;
  int TimerPosts() const;
  // Tasks kept and neither taken, run nor dropped yet.
  size_t KeptTasks() const;
  size_t KeptTimers() const;

  // The kept tasks, for the test to run or look at; the loop keeps none of them after.
  std::vector<platform::Task> TakeTasks();
  // Runs the kept tasks, then what they post in turn, until none is left.
  void RunTasks();
  // Runs each kept timer once; a repeating one posts itself again for the next call.
  void RunTimers();
  // Drops every kept task and timer; the counts stay.
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<platform::Task> tasks_;
  std::vector<platform::Task> timers_;
  int posts_ = 0;
  int timerPosts_ = 0;
};

}  // namespace testing_support
