// Makes thread creation fail for a while: every new thread of the process asks for a stack
// that no system can give, so std::thread throws as it does when the system has no thread to
// spare.
#pragma once

#include <pthread.h>

namespace testing_support {

class NoNewThreads {
 public:
  NoNewThreads();
  ~NoNewThreads();
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;
  // False when the process's thread defaults could not be changed.
  bool ok() const { return ok_; }

 private:
  pthread_attr_t normal_;
  bool ok_ = false;
};

}  // namespace testing_support
