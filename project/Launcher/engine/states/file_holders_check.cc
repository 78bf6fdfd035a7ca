/*
 * Ends the processes that hold a file only if every holder's program image lies under the game
 * folder and none is the launcher. The folder is resolved before the path comparison, and one
 * holder that does not qualify spares all.
 */
#include "Launcher/engine/states/file_holders_check.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Platform/system/file_holders.h"

namespace ktn {

namespace {

// How long the holders get to end after they were asked to.
constexpr auto kShutdownWait = std::chrono::milliseconds(3000);

std::string ResolvedFolder(const std::string& folder) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(folder.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : folder;
}

}  // namespace

bool IsProcessInFolder(int pid, const std::string& folder) {
  if (pid == 0 || folder.empty()) return false;
  std::string image = platform::ProcessImagePath(pid);
  if (image.empty()) return false;
  std::string base = ResolvedFolder(folder);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The size test comes first so that the character after the folder's name exists to be tested.
  return image.size() > base.size() && image.compare(0, base.size(), base) == 0 &&
         image[base.size()] == '/';
}

bool ShutDownFileHolders(const std::string& filePath, const std::string& gameFolder,
                         std::string& names) {
  std::vector<platform::FileHolder> holders;
  if (!platform::FindFileHolders(filePath, holders) || holders.empty()) return false;
  const int self = getpid();
  // The loop goes on after a holder that may not be closed, so names lists every named holder even
  // when the answer is false.
  bool allClosable = true;
  std::vector<int> pids;
  for (const platform::FileHolder& holder : holders) {
    if (!holder.name.empty()) {
      if (!names.empty()) names += ", ";
      names += holder.name;
    }
    if (holder.pid == self || !IsProcessInFolder(holder.pid, gameFolder)) allClosable = false;
    pids.push_back(holder.pid);
  }
  return allClosable && platform::TerminateProcesses(pids, kShutdownWait);
}

}  // namespace ktn
