// The calling thread standing in for one of the launcher's framework threads.
#pragma once

#include <memory>

#include "Launcher/core/thread_ids.h"

namespace testing_support {

// For the scope, code that may run on that thread only accepts the calling thread. Its loop
// never runs: closures posted to the thread meanwhile are dropped with it.
class ScopedAsThread {
 public:
  explicit ScopedAsThread(ktn::ThreadId id) : id_(static_cast<int>(id)) {
    platform::RegisterThread(id_, loop_.get());
  }
  ~ScopedAsThread() { platform::UnregisterThread(id_); }
  ScopedAsThread(const ScopedAsThread&) = delete;
  ScopedAsThread& operator=(const ScopedAsThread&) = delete;

 private:
  int id_;
  std::unique_ptr<platform::MessageLoop> loop_ = platform::CreateTaskLoop();
};

}  // namespace testing_support
