// Language files, read whole from memory and line by line from a file. Every text that comes
// out is valid UTF-8, whatever the file holds; where the two readers see the same lines (no
// CR, no NUL, no line longer than a piece) they give the same texts.
#include <glib.h>

#include <string>
#include <vector>

#include "Launcher/core/language_table.h"
#include "fuzz/fuzz_support.h"
#include "support/temp_dir.h"

namespace {

// The key part of each line as written, before any decoding.
std::vector<std::string> CandidateKeys(const std::string& text) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(std::string("\n\0", 2), start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::string key = line.substr(0, line.find('='));
    auto trimmed = [](char c) {
      const unsigned char u = static_cast<unsigned char>(c);
      return u == 0x20 || u <= 0x1D;
    };
    while (!key.empty() && trimmed(key.back())) key.pop_back();
    size_t first = 0;
    while (first < key.size() && trimmed(key[first])) ++first;
    keys.push_back(key.substr(first));
    start = end + 1;
  }
  return keys;
}

bool ReadsTheSameLines(const std::string& text) {
  if (text.find('\r') != std::string::npos || text.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start + 1 >= 4095) return false;
    start = end + 1;
  }
  return true;
}

bool IsUtf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::EnterScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> keys = CandidateKeys(text);

  ktn::LanguageTable fromMemory;
  FUZZ_CHECK(fromMemory.LoadMemory(text));
  ktn::LanguageTable fromFile;
  testing_support::WriteFile("lang.ini", text);
  FUZZ_CHECK(fromFile.LoadFile("lang.ini"));

  const bool same = ReadsTheSameLines(text);
  for (const std::string& key : keys) {
    const std::string memoryText = fromMemory.GetStringUtf8(key);
    const std::string fileText = fromFile.GetStringUtf8(key);
    FUZZ_CHECK(IsUtf8(memoryText));
    FUZZ_CHECK(IsUtf8(fileText));
    if (same) FUZZ_CHECK(memoryText == fileText);
  }
  return 0;
}
