// The record of one product's files: relative path -> md5 and size.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ktn {

struct FileEntry {
  std::string md5;
  int64_t size = 0;
};

// Ordered by the byte-wise order of the paths ("/" separated, relative to the product folder).
using VersionMap = std::map<std::string, FileEntry>;

}  // namespace ktn
