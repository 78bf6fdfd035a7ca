// The skin archive: a zip opened from a file or from memory, entries found without regard
// to case. Entries above the size cap are refused so a damaged or hostile archive cannot
// make the program allocate without bound.
#pragma once

#include <cstdint>
#include <string>

struct zip;

namespace ui {

constexpr int kArchiveOk = 0;
constexpr int kArchiveOpenFailed = -1;
constexpr int kArchiveNotOpen = -2;
constexpr int kArchiveNoEntry = -3;
constexpr int kArchiveTooLarge = -4;
constexpr int kArchiveReadFailed = -5;

constexpr uint64_t kArchiveEntryCap = 64ull * 1024 * 1024;

class ResourceArchive {
 public:
  ResourceArchive() = default;
  ~ResourceArchive();
  ResourceArchive(const ResourceArchive&) = delete;
  ResourceArchive& operator=(const ResourceArchive&) = delete;

  int OpenFile(const std::string& path);
  // The archive keeps its own copy of the bytes.
  int OpenMemory(const void* data, size_t size);
  void Close();
  bool IsOpen() const { return zip_ != nullptr; }

  // "resources/themes/default/main/skin.xml"; "\" counts as "/" and a leading "./" or "/"
  // is ignored.
  bool Exists(const std::string& entry) const;
  int Read(const std::string& entry, std::string* out) const;

  void SetEntryCap(uint64_t cap) { entryCap_ = cap; }

 private:
  int64_t Locate(const std::string& entry) const;

  zip* zip_ = nullptr;
  std::string memory_;
  uint64_t entryCap_ = kArchiveEntryCap;
};

}  // namespace ui
