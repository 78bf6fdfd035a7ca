/*
 * Swaps the process's default thread attributes for ones with a 64 TiB stack (2^46 bytes) and, if
 * that worked, restores the saved defaults on destruction.
 */
#include "support/no_new_threads.h"

#include <cstddef>

namespace testing_support {

NoNewThreads::NoNewThreads() {
  if (pthread_getattr_default_np(&normal_) != 0) return;
  pthread_attr_t impossible;
  if (pthread_getattr_default_np(&impossible) != 0) return;
  ok_ = pthread_attr_setstacksize(&impossible, size_t{1} << 46) == 0 &&
        pthread_setattr_default_np(&impossible) == 0;
  pthread_attr_destroy(&impossible);
}

NoNewThreads::~NoNewThreads() {
  if (ok_) pthread_setattr_default_np(&normal_);
  pthread_attr_destroy(&normal_);
}

}  // namespace testing_support
