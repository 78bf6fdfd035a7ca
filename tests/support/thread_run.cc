/*
 * Posts a closure that runs f and then fulfils a promise; the wait keeps its by-reference captures
 * alive.
 */
#include "support/thread_run.h"

#include <gtest/gtest.h>

#include <future>

namespace testing_support {

void RunOn(ktn::ThreadId id, const std::function<void()>& f) {
  std::promise<void> done;
  ASSERT_TRUE(ktn::PostTask(id, [&] {
    f();
    done.set_value();
  }));
  done.get_future().wait();
}

}  // namespace testing_support
