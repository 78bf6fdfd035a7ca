// Patch lists as the patch-list state receives them. A list that names an unsafe path is
// refused whole with a printable reason; any other list leaves only safe, checkable entries
// in the patch slot.
#include <string>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/engine/states/request_patch_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ktn::LauncherContext& context = ktn::GetLauncherContext();
  // Without hosts the state's own request fails at once; the reply comes from the input.
  context.ChangeState(new ktn::RequestPatchState(ktn::UpdatePhase::Game));
  auto* state = static_cast<ktn::RequestPatchState*>(context.currentState);
  state->OnRequestDone(0, "patchs/1_0_5/patch_list.txt", reinterpret_cast<const char*>(data),
                       static_cast<int>(size), "");
  const ktn::VersionMap& slot = context.versionSlots[ktn::GamePatchSlot];
  if (state->refused()) {
    FUZZ_CHECK(slot.empty());
    FUZZ_CHECK(state->result == -1);
    for (unsigned char c : state->errorTitle) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
  } else {
    FUZZ_CHECK(state->result == 1);
    for (const auto& [name, entry] : slot) {
      FUZZ_CHECK(ktn::IsSafeRelativeName(name));
      FUZZ_CHECK(name == "version" || ktn::IsMd5Text(entry.md5));
    }
  }
  context.ChangeState(nullptr);
  return 0;
}
