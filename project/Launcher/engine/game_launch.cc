// Each window operation opens its own short connection to the display: they are rare, and
// no connection then outlives the display or crosses threads.
#include "Launcher/engine/game_launch.h"
#include "Launcher/core/file_names.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/paths.h"
#include "Launcher/engine/telemetry.h"
#include "Platform/system/named_lock.h"
#include "Platform/system/process.h"
#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"

namespace ktn {

namespace {

constexpr int kPlatformGateVersion = 10077;

// Whether the first of the three parts is a decimal number of at least the gate version.
bool WantsPlatformPart(const std::string& localVersion) {
  // An empty version and "10077_1_2" give true; "10076_1_2" and the two-part "10077_1" give false.
  if (localVersion.empty()) return true;
  std::vector<std::string> parts;
  if (SplitString(localVersion, '_', parts) != 3) return false;
  const std::string& first = parts[0];
  // At most nine digits keep atoi within the range of int; ten could overflow.
  if (first.empty() || first.size() > 9 ||
      first.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  return std::atoi(first.c_str()) >= kPlatformGateVersion;
}

}  // namespace

bool IsGameRunning() {
  return platform::IsNamedLockHeld(platform::kGameInstanceLock);
}

int FindFreeGameSlots(std::vector<int>& slots) {
  // With no game running, a list passed in empty becomes {0} and the result is 0; with one running
  // it stays empty and the result is 1. An entry already in the list would lower the count.
  if (!IsGameRunning()) slots.push_back(0);
  return 1 - static_cast<int>(slots.size());
}

bool GameExeExists(const LauncherContext& context, const std::string& folder) {
  const std::string base = folder.empty() ? context.settings.GetEnvSettings().gamePath : folder;
  if (base.empty()) return false;
  return IsReadableRegularFile(JoinPath(base, kGameExeName));
}

std::vector<std::string> BuildGameArguments(const std::string& md5, int slot,
                                            const std::string& localVersion,
                                            const std::string& platformWord) {
  // An md5 of "", slot 0, version "" and platform word "win" give "empty", "win", "0|1". The
  // filler word keeps the later arguments from moving up a place.
  std::vector<std::string> arguments{md5.empty() ? std::string("empty") : md5};
  if (WantsPlatformPart(localVersion)) {
    arguments.push_back(platformWord);
    arguments.push_back(std::to_string(slot) + "|1");
  }
  return arguments;
}

void LaunchGame(LauncherContext& context, const std::string& md5, int slot) {
  // Slot 0 is the only one FindFreeGameSlots hands out; for another number nothing starts.
  if (slot != 0) return;
  const std::string gameFolder = context.settings.GetEnvSettings().gamePath;
  if (gameFolder.empty()) return;
  // Made absolute so that the program's path does not depend on the folder the process starts in.
  const std::string executable = MakeAbsolutePath(JoinPath(gameFolder, kGameExeName));
  if (context.flags.deleteGameLog) {
    const std::string log = JoinPath(JoinPath(gameFolder, "save"), "log.txt");
    // Must come before the start, or it could delete the log of the game just launched.
    if (IsReadableRegularFile(log)) RemoveFile(log);
  }
  // The test is on given, so an empty value from the command line is passed on as it is.
  const std::string platformWord = CommandLinePlatform.given ? CommandLinePlatform.value : "win";
  platform::StartProcess(
      executable, BuildGameArguments(md5, slot, context.texts.localGameVersion.Get(), platformWord),
      gameFolder);
  SendLauncherEvent(context, "rungame", "", "", "", "pre_install", false);
}

void SetMainWindow(LauncherContext& context, uintptr_t window) {
  std::unique_ptr<platform::XConnection> connection = platform::XConnection::Open();
  if (window != 0) {
    // Stored even when no display connection opens; only the mark is missing then.
    context.windows.mainWindow = window;
    if (connection) connection->SetOwnIdProperty(window, platform::kLauncherWindowProperty);
    return;
  }
  // Read and cleared in one step, so the mark comes off the window that was stored, and a second
  // call with 0 finds nothing to do.
  const uintptr_t previous = context.windows.mainWindow.exchange(0);
  if (previous != 0 && connection)
    connection->RemoveProperty(previous, platform::kLauncherWindowProperty);
}

void FindGameWindows(LauncherContext& context) {
  std::vector<unsigned long> found;
  if (auto connection = platform::XConnection::Open()) {
    found = connection->FindWindowsByProperty(platform::kGameWindowProperty);
  }
  // Without a connection the list becomes empty, which makes the next ActivateGameWindow search
  // again.
  context.windows.gameWindows.Set(std::move(found));
}

bool ActivateGameWindow(LauncherContext& context) {
  if (context.windows.gameWindows.Get().empty()) FindGameWindows(context);
  std::unique_ptr<platform::XConnection> connection = platform::XConnection::Open();
  if (!connection) return false;
  platform::NativeWindow window = 0;
  const std::vector<unsigned long> windows = context.windows.gameWindows.Get();
  if (windows.empty()) {
    // No marked window was found, so the window class is the second way to find one.
    window = connection->FindWindowByClass(platform::kGameWindowClass);
  } else {
    for (unsigned long candidate : windows) {
      // A listed window may have closed since the list was built; the first that still exists is
      // taken.
      if (connection->IsWindow(candidate)) {
        window = candidate;
        break;
      }
    }
  }
  if (window == 0) return false;
  connection->ShowWindow(window);
  connection->ActivateWindow(window);
  return true;
}

}  // namespace ktn
