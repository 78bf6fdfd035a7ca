// Where the kit's tests leave the pictures they make, for a person to look at:
// $KTN_TEST_ARTIFACTS, else the test program's own folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testing_support {

inline std::string ArtifactFolder() {
  if (const char* dir = getenv("KTN_TEST_ARTIFACTS"); dir && *dir) return dir;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return ".";
  std::string path(exe, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace testing_support
