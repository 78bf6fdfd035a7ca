#include "Launcher/core/disk_space_checks.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "Launcher/core/command_line.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/window_port.h"
#include "Platform/system/mount_point.h"

namespace ktn {

namespace {

std::atomic<DiskFreeQuery> g_diskFreeQuery{nullptr};

std::string ThresholdText() {
  char text[32];
  std::snprintf(text, sizeof(text), "%5.2fG",
                static_cast<double>(kRequiredFreeBytes) / (1024.0 * 1024.0 * 1024.0));
  return text;
}

// Every occurrence, scanning on after the inserted text.
void ReplaceEvery(std::string& text, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

// The "drive" of a path for the messages: the mount point of its file system.
std::string DriveOf(const std::string& path) {
  return platform::MountPointOf(MakeAbsolutePath(path));
}

std::string UpdateText(const std::string& path) {
  std::string text = GetLanguageTable().GetStringUtf8("STRING_ERROR_NEED_DISKSPACE_R");
  ReplaceEvery(text, "{p2}", ThresholdText());
  ReplaceEvery(text, "{p1}", DriveOf(path));
  return text;
}

}  // namespace

void SetDiskFreeQuery(DiskFreeQuery query) {
  g_diskFreeQuery = query;
}

bool CheckDiskSpace(const std::string& path, const std::string& content, const std::string& noKey,
                    const std::string& yesKey, std::function<void(int)> continuation) {
  DiskFreeQuery query = g_diskFreeQuery.load();
  if (!query) query = &GetDiskFreeBytes;
  uint64_t total = 0, free = 0;
  if (!query(MakeAbsolutePath(path), total, free)) {
    ShowMessageBox("STRING_ERROR_NOTICE", "STRING_ERROR_INVALID_DISKSPACE", "", "STRING_CONFIRM",
                   nullptr, false);
    return true;
  }
  if (free >= kRequiredFreeBytes) return true;
  MessageBoxRequest request;
  request.titleKey = "STRING_ERROR_NOTICE";
  request.contentText = content;
  request.noKey = noKey;
  request.yesKey = yesKey;
  request.callback = std::move(continuation);
  ShowMessageBox(std::move(request));
  return false;
}

bool LauncherContext::CheckDiskSpaceBeforeUpdate(std::function<void(int)> continuation) {
  std::string gamePath = settings.GetEnvSettings().gamePath;
  const std::string& launcherPath = GetLauncherModulePath();
  std::string gameText = UpdateText(gamePath);
  std::string launcherText = UpdateText(launcherPath);
  if (!CheckDiskSpace(gamePath, gameText, "STRING_CANCEL", "STRING_DOWNLOAD_CONTINUE",
                      continuation))
    return false;
  return CheckDiskSpace(launcherPath, launcherText, "STRING_CANCEL", "STRING_DOWNLOAD_CONTINUE",
                        std::move(continuation));
}

bool LauncherContext::CheckDiskSpaceBeforeInstall(std::function<void(int)> continuation) {
  std::string text = GetLanguageTable().GetStringUtf8("STRING_ERROR_NEED_DISKSPACE");
  if (size_t pos = text.find("%ls"); pos != std::string::npos)
    text.replace(pos, 3, ThresholdText());
  text = CutToUtf16Units(text, 259);
  std::string gamePath = settings.GetEnvSettings().gamePath;
  if (!CheckDiskSpace(gamePath, text, "", "STRING_CONFIRM", continuation)) return false;
  return CheckDiskSpace(GetLauncherModulePath(), text, "", "STRING_CONFIRM",
                        std::move(continuation));
}

}  // namespace ktn
