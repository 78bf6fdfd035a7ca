// The suffix of the patch files on the servers. The game-phase download states decide it
// from their existence probe; it keeps the value of the last probe.
#pragma once

#include <string>

namespace ktn {

// False at start.
void SetPatchSuffixSwitch(bool on);
bool GetPatchSuffixSwitch();
// ".qfdiff" while the switch is set, else ".patch".
std::string GetPatchSuffix();

}  // namespace ktn
