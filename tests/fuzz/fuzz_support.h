// What the fuzz targets share: the input read as fields, the check that ends a run on a broken
// property, a quiet standard error stream, and the working folder of a target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzzing {

// Reads fields from the front of a fuzzer's input. Past its end every number is 0 and every
// piece is empty, so any input is a valid sequence of fields.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // bytes (1 to 8) as a little-endian number.
  uint64_t Number(int bytes);
  // At most count bytes.
  std::string Bytes(size_t count);
  // A piece whose length comes first (2 bytes).
  std::string Piece() { return Bytes(static_cast<size_t>(Number(2))); }
  std::string Rest() { return Bytes(size_ - position_); }
  bool AtEnd() const { return position_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Prints the broken property and aborts: libFuzzer keeps the input, and a replay fails.
[[noreturn]] void Fail(const char* property, const char* file, int line);

// The stream stderr goes to /dev/null while the object lives: code that reports there would
// bury the fuzzer's own report. Only the stream: what the sanitizers, libFuzzer and Fail write
// to the descriptor still shows, also when a run ends inside the quiet part.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  FILE* saved_ = nullptr;
};

// A fresh folder under the temporary folder made the working folder for the rest of the
// process (the launcher's folders are relative to it); removed when the process ends
// normally. Returns its path.
const std::string& EnterScratchFolder();

}  // namespace fuzzing

#define FUZZ_CHECK(property) \
  ((property) ? static_cast<void>(0) : ::fuzzing::Fail(#property, __FILE__, __LINE__))
