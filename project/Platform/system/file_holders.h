// Which processes hold a file open, where they run from, and asking them to end. Holders
// are found through /proc: every open descriptor that leads to the file's device and inode.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

struct FileHolder {
  int pid = 0;
  // The file name of the process's image, else the kernel's name of the process.
  std::string name;
};

// Processes with an open descriptor on the file at path, the calling process included, in
// process-id order. Processes whose descriptors may not be read are not seen. False when
// the file or /proc cannot be examined; holders is then empty.
bool FindFileHolders(const std::string& path, std::vector<FileHolder>& holders);

// The full path of the process's image; empty when it cannot be read.
std::string ProcessImagePath(int pid);

// Sends SIGTERM to each process (never to the calling one) and waits up to timeout for all
// of them to end. True when every signal was delivered and every process has ended.
bool TerminateProcesses(const std::vector<int>& pids, std::chrono::milliseconds timeout);

}  // namespace platform
