#include "Platform/system/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "Platform/base/error_codes.h"

extern char** environ;

namespace platform {

namespace {

std::mutex g_childrenMutex;
std::unordered_set<pid_t>& RunningChildren() {
  static auto* children = new std::unordered_set<pid_t>();
  return *children;
}

// Waits only for this one child, so children started by other code (GLib, popen) keep
// their own exit status.
void ReapInBackground(pid_t pid) {
  auto reap = [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    RunningChildren().erase(pid);
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until we end, but it is not reported
    // as running for ever.
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    RunningChildren().erase(pid);
  }
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string folder;
  folder.resize(4096);
  while (!getcwd(folder.data(), folder.size())) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  folder.resize(folder.find('\0'));
  return folder + "/" + path;
}

}  // namespace

int StartProcess(const std::string& path, const std::vector<std::string>& arguments,
                 const std::string& workingFolder, int* pid) {
  if (pid) *pid = -1;
  if (path.empty()) return kErrorFileNotFound;
  // With a working folder the child changes folder before the program is looked up.
  std::string program = AbsolutePath(path);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // The child starts with no signal blocked and every signal at its default, whatever the
  // launcher's threads had set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  int rc;
  {
    // Registered before the reaper can see it end.
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    rc = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    if (rc == 0) RunningChildren().insert(child);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return Win32ErrorFromErrno(rc);
  ReapInBackground(child);
  if (pid) *pid = child;
  return 0;
}

bool IsProcessRunning(int pid) {
  if (pid <= 0) return false;
  {
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    if (RunningChildren().count(pid)) return true;
  }
  return kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace platform
