/*
 * Sorts posted closures into two vectors by delay and hands them back in post order, on whichever
 * thread asks. One mutex guards the vectors and both counters, and is held just long enough to
 * touch them; closures run after it is released.
 */
#include "support/recording_loop.h"

#include <utility>

namespace testing_support {

void RecordingLoop::Post(platform::Task task, int64_t delayUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The length of the delay is not kept: timers posted with 500 and then 10 run in that order.
  if (delayUs == 0) {
    ++posts_;
    tasks_.push_back(std::move(task));
  } else {
    ++timerPosts_;
    timers_.push_back(std::move(task));
  }
}

int RecordingLoop::Posts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posts_;
}

int RecordingLoop::TimerPosts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timerPosts_;
}

size_t RecordingLoop::KeptTasks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

size_t RecordingLoop::KeptTimers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.size();
}

std::vector<platform::Task> RecordingLoop::TakeTasks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(tasks_, {});
}

void RecordingLoop::RunTasks() {
  // Run outside the lock: a task may post again.
  for (std::vector<platform::Task> now = TakeTasks(); !now.empty(); now = TakeTasks()) {
    for (platform::Task& task : now) task();
  }
}

void RecordingLoop::RunTimers() {
  std::vector<platform::Task> now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Emptying timers_ first means a timer that posts itself again lands in the member, not in the
    // vector being iterated.
    now = std::exchange(timers_, {});
  }
  for (platform::Task& task : now) task();
}

void RecordingLoop::Clear() {
  std::vector<platform::Task> tasks;
  std::vector<platform::Task> timers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks = std::exchange(tasks_, {});
    timers = std::exchange(timers_, {});
  }
  // Destroyed outside the lock: a closure's captures may post when they go.
}

}  // namespace testing_support
