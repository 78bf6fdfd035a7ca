/*
 * Field reads share one cursor that stops at the input's end, while the stderr helpers swap the
 * stream and leave its descriptor alone.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/temp_dir.h"

namespace fuzzing {

uint64_t FuzzInput::Number(int bytes) {
  uint64_t value = 0;
  // A number cut short keeps the bytes it got: two asked with only 0x05 left gives 5.
  for (int i = 0; i < bytes && position_ < size_; ++i)
    value |= uint64_t{data_[position_++]} << (8 * i);
  return value;
}

std::string FuzzInput::Bytes(size_t count) {
  // Clamping keeps position_ at or below size_, so this subtraction cannot wrap.
  count = std::min(count, size_ - position_);
  std::string bytes(reinterpret_cast<const char*>(data_ + position_), count);
  position_ += count;
  return bytes;
}

void Fail(const char* property, const char* file, int line) {
  // To the descriptor: the stream may be quiet just now.
  dprintf(STDERR_FILENO, "%s:%d: property broken: %s\n", file, line, property);
  std::abort();
}

QuietStderr::QuietStderr() {
  // Opened once and shared by later objects; if that fails, stderr stays as it was.
  static FILE* const null = std::fopen("/dev/null", "we");
  std::fflush(stderr);
  saved_ = stderr;
  if (null) stderr = null;
}

QuietStderr::~QuietStderr() {
  std::fflush(stderr);
  stderr = saved_;
}

const std::string& EnterScratchFolder() {
  static testing_support::TempDir folder;
  // Built after folder, so destroyed before it at exit.
  static testing_support::ScopedWorkingFolder entered(folder.path());
  return folder.path();
}

}  // namespace fuzzing
