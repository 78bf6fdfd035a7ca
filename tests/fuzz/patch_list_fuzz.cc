// Patch lists as the patch-list state receives them. A list that names an unsafe path is
// refused whole with a printable reason; any other list leaves only safe, checkable entries
// in the patch slot.
#include <memory>
#include <string>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/states/request_patch_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // New parts for each list, so no slot carries over from an earlier one.
  ktn::LauncherContext context;
  ktn::DownloadManager downloads;
  ktn::Engine engine(context, downloads);
  // Entered but never made current, so the engine's thread is not needed; without hosts the
  // state's own request fails, and the reply comes from the input.
  auto state = std::make_unique<ktn::RequestPatchState>(engine, ktn::UpdatePhase::Game);
  state->Enter(nullptr);
  state->OnRequestDone(0, "patchs/1_0_5/patch_list.txt", reinterpret_cast<const char*>(data),
                       static_cast<int>(size), "");
  const ktn::VersionMap& slot = engine.session().versionSlots[ktn::GamePatchSlot];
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
  return 0;
}
