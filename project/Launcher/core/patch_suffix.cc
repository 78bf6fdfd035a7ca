/*
 * Keeps one process-wide atomic switch, so threads may set it and read the chosen suffix without a
 * lock.
 */
#include "Launcher/core/patch_suffix.h"

#include <atomic>

namespace ktn {

namespace {

std::atomic<bool> patchSuffixSwitch{false};

}  // namespace

void SetPatchSuffixSwitch(bool on) {
  patchSuffixSwitch = on;
}

bool GetPatchSuffixSwitch() {
  return patchSuffixSwitch;
}

std::string GetPatchSuffix() {
  return patchSuffixSwitch ? ".qfdiff" : ".patch";
}

}  // namespace ktn
