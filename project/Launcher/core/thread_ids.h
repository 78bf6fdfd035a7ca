// The launcher's two framework threads.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Platform/base/log.h"
#include "Platform/base/thread.h"

namespace ktn {

// The numbers are the platform's thread ids: the helpers below cast them unchanged, so renumbering
// redirects tasks.
enum class ThreadId : int { Main = 0, Misc = 1 };

inline bool PostTask(ThreadId id, platform::Task task) {
  return platform::PostTask(static_cast<int>(id), std::move(task));
}
inline bool PostDelayedTask(ThreadId id, platform::Task task, int64_t delayUs) {
  return platform::PostDelayedTask(static_cast<int>(id), std::move(task), delayUs);
}
// Tests the calling thread, so the answer holds only for the code asking.
inline bool IsOnThread(ThreadId id) {
  return platform::CurrentThreadId() == static_cast<int>(id);
}

// Where code may run on one thread only, a call from another one stops the program in the
// builds that set KTN_THREAD_CHECKS (debug and sanitizer builds); elsewhere it costs nothing.
inline void CheckOnThread(ThreadId id) {
#ifdef KTN_THREAD_CHECKS
  if (!IsOnThread(id)) {
    platform::LogError("launcher: thread check: called on thread %d, expected %d",
                       platform::CurrentThreadId(), static_cast<int>(id));
    std::abort();
  }
#else
  static_cast<void>(id);
#endif
}

}  // namespace ktn
