// ktn-patch streaming|memory OLD NEW PATCH
// Rebuilds NEW from OLD and PATCH with the chosen patcher. Exit status 0 on success, 1 when
// the patcher failed (its result and detail go to standard error), 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "Launcher/engine/patch/patcher.h"

using namespace ktn;

int main(int argc, char** argv) {
  if (argc != 5 ||
      (std::strcmp(argv[1], "streaming") != 0 && std::strcmp(argv[1], "memory") != 0)) {
    std::fprintf(stderr, "usage: %s streaming|memory OLD NEW PATCH\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "streaming") == 0) {
    int detail = 0;
    int result = PatchFileStreaming(argv[2], argv[3], argv[4], kPatchSizeUnknown, detail);
    if (result != 0) {
      std::fprintf(stderr, "\nstreaming patch failed: result %d, detail %d\n", result, detail);
      return 1;
    }
    return 0;
  }
  int result = PatchFileInMemory(argv[2], argv[3], argv[4], kPatchSizeUnknown);
  if (result != 0) {
    std::fprintf(stderr, "\nin-memory patch failed: result %d\n", result);
    return 1;
  }
  return 0;
}
