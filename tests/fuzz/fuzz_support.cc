#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/temp_dir.h"

namespace fuzzing {

uint64_t FuzzInput::Number(int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes && position_ < size_; ++i)
    value |= uint64_t{data_[position_++]} << (8 * i);
  return value;
}

std::string FuzzInput::Bytes(size_t count) {
  count = std::min(count, size_ - position_);
  std::string bytes(reinterpret_cast<const char*>(data_ + position_), count);
  position_ += count;
  return bytes;
}

void Fail(const char* property, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, property);
  std::fflush(stderr);
  std::abort();
}

QuietStderr::QuietStderr() {
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
}

QuietStderr::~QuietStderr() {
  std::fflush(stderr);
  if (saved_ < 0) return;
  dup2(saved_, STDERR_FILENO);
  close(saved_);
}

const std::string& EnterScratchFolder() {
  static testing_support::TempDir folder;
  static testing_support::ScopedWorkingFolder entered(folder.path());
  return folder.path();
}

}  // namespace fuzzing
