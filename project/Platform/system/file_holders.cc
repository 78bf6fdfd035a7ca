/*
 * Finds the processes that have a file open and asks processes to end, using /proc and signals.
 * The search takes the file's device and inode once, then compares them with the descriptors of
 * each listed process. Ending works on process ids alone: it checks them, signals them all, then
 * polls until they are gone or time runs out. Processes can vanish at any point between these
 * steps, so a failed lookup on one of them does not stop the search.
 */
#include "Platform/system/file_holders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "Platform/system/atomic_file.h"

namespace platform {

namespace {

constexpr auto kEndPollInterval = std::chrono::milliseconds(20);

// The numeric entries of /proc; false when /proc cannot be listed.
bool ListProcessIds(std::vector<int>& pids) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<int>(pid));
  }
  closedir(proc);
  std::sort(pids.begin(), pids.end());
  return true;
}

// False also covers a process that has just ended or whose descriptor folder may not be opened, so
// the search simply moves on.
bool HasDescriptorOn(int pid, dev_t device, ino_t inode) {
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  // On success the stream owns dirFd and closedir releases it; only when fdopendir fails must it
  // be closed by hand.
  DIR* fds = fdopendir(dirFd);
  if (!fds) {
    close(dirFd);
    return false;
  }
  bool found = false;
  while (!found) {
    dirent* entry = readdir(fds);
    if (!entry) break;
    if (entry->d_name[0] == '.') continue;
    struct stat st;
    // The descriptor links resolve to the open file itself, even when it was renamed.
    if (fstatat(dirfd(fds), entry->d_name, &st, 0) == 0)
      found = st.st_dev == device && st.st_ino == inode;
  }
  closedir(fds);
  return found;
}

std::string ProcessName(int pid) {
  std::string image = ProcessImagePath(pid);
  // The image link may be unreadable, as for another user's process or a kernel thread; the comm
  // file then supplies the name.
  if (!image.empty()) return image.substr(image.find_last_of('/') + 1);
  std::string name;
  ReadRegularFile("/proc/" + std::to_string(pid) + "/comm", name);
  return name.substr(0, name.find('\n'));
}

// Gone, or ended and waiting to be reaped by its parent.
bool HasEnded(int pid) {
  // Signal 0 delivers nothing and only tests for existence. A refusal for lack of permission
  // proves the process is still there, so only ESRCH means gone.
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::string line;
  // The process may vanish after the test above, so a missing or empty stat file is taken as
  // ended.
  if (!ReadRegularFile("/proc/" + std::to_string(pid) + "/stat", line) || line.empty()) return true;
  // The process name stands in parentheses and may itself contain spaces or a closing parenthesis.
  // In "42 (a) b) S 1" the last one is after b, and the state letter S is two characters further
  // on.
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

bool FindFileHolders(const std::string& path, std::vector<FileHolder>& holders) {
  holders.clear();
  struct stat target;
  if (stat(path.c_str(), &target) != 0) return false;
  std::vector<int> pids;
  if (!ListProcessIds(pids)) return false;
  for (int pid : pids) {
    if (HasDescriptorOn(pid, target.st_dev, target.st_ino))
      holders.push_back({pid, ProcessName(pid)});
  }
  return true;
}

std::string ProcessImagePath(int pid) {
  if (pid <= 0) return {};
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return {};
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is read again with twice the room, 8192 after 4096.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(n);
      return target;
    }
    target.resize(target.size() * 2);
  }
}

bool TerminateProcesses(const std::vector<int>& pids, std::chrono::milliseconds timeout) {
  const int self = getpid();
  // All ids are checked before the first signal goes out, so a refused list has no effect. For
  // kill, zero and negative numbers address whole groups of processes.
  if (std::any_of(pids.begin(), pids.end(), [self](int pid) { return pid <= 0 || pid == self; }))
    return false;
  bool delivered = true;
  for (int pid : pids) {
    // A process that ended on its own since it was listed needs no signal.
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) delivered = false;
  }
  // The remaining processes have been signalled by now and may still end, but nobody waits for
  // them.
  if (!delivered) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Testing before looking at the clock gives even a zero timeout one check, and makes an empty
    // list succeed at once.
    if (std::all_of(pids.begin(), pids.end(), HasEnded)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kEndPollInterval);
  }
}

}  // namespace platform
