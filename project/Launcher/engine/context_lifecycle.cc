// Engine start and stop on the worker thread.
#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/paths.h"
#include "Launcher/engine/context_settings.h"
#include "Launcher/engine/states/predownload_state.h"
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"

namespace ktn {

void LauncherContext::InitEngine() {
  // The manager takes its options from the context's settings, which must therefore be loaded
  // before this call.
  StartDownloadManager(*this);

  launcherReplaced = false;
  updatePromptArmed = true;
  runtimeUpdatePending = false;
  fontUpdatePending = false;
  skinArchiveChange = 0;
  languageChanged = false;
  launchAfterCheck = false;

  // Creates each slot or empties it; ShutdownEngine erases the same keys.
  for (const char* key : VersionSlotKeys) ResetVersionSlot(key);

  // LoadPreDownloadMap accepts only versions found in this list, so a folder created later must
  // also be added here.
  preDownloadFolders.clear();
  ListSubfolders(GetPreDownloadFolder(), preDownloadFolders);

  LoadLauncherVersion();
  // Sets the local and target versions alike, so IsGameUpdatePending stays false until another
  // target is set.
  LoadGameVersion();
}

void LauncherContext::ShutdownEngine() {
  GetDownloadManager().Shutdown();

  if (currentState) {
    // No state follows, hence the null. Exit runs while currentState still points to the leaving
    // state.
    currentState->Exit(nullptr);
    delete currentState;
    currentState = nullptr;
    PublishCurrentState(StateType::NoState, UpdatePhase::Launcher);
  }

  // The pre-download leaves without Exit: its transfers were cancelled above.
  if (preDownloadState) {
    delete preDownloadState;
    preDownloadState = nullptr;
    PublishNoPreDownload();
  }

  for (const char* key : VersionSlotKeys) versionSlots.erase(key);
}

}  // namespace ktn
