/*
 * Runs the headless runner as a child process with chosen clocks, environment and working folder.
 * RunEngine waits for the end and collects the output from a file in memory, while EngineProcess
 * leaves the runner in the background writing to a named file. Both start it through Spawn and
 * turn its end into an exit code through WaitForEnd.
 */
#include "support/engine_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

const std::string kRunner = std::string(KTN_BIN_DIR) + "/ktn-engine-run";

// Follows the shell's convention: a runner ended by SIGKILL (9) gives 128 + 9 = 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The environment of this process with the options' changes.
std::vector<std::string> EnvironmentFor(const EngineRunOptions& options) {
  // For each option the inherited variable is removed first, and added again only when the option
  // has a "=". The comparison includes the "=", so an option for "LANG" leaves "LANGUAGE=en"
  // alone.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const std::string& entry : options.environment) {
    const std::string name = entry.substr(0, entry.find('='));
    std::erase_if(environment, [&](const std::string& e) {
      return e.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (entry.find('=') != std::string::npos) environment.push_back(entry);
  }
  return environment;
}

// The pointers stay valid only while the strings live unchanged; exec needs the null at the end.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Forks the runner with its output on the descriptor; -1 when it could not.
pid_t Spawn(const std::string& folder, const std::string& flags, int outputFd,
            const EngineRunOptions& options) {
  // The clock prefix may be empty, and then the runner itself is argv[0]. Otherwise the prefix's
  // program comes first and starts the runner.
  std::vector<std::string> words = ClockNamespacePrefix(options.clockSeconds);
  words.insert(words.end(), {kRunner, "--folder", folder});
  std::istringstream in(flags);
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<std::string> environment = EnvironmentFor(options);
  std::vector<char*> argv = PointersTo(words);
  std::vector<char*> envp = PointersTo(environment);
  const pid_t pid = fork();
  // Taken by the parent and by a failed fork alike, which hands -1 to the caller.
  if (pid != 0) return pid;
  dup2(outputFd, STDOUT_FILENO);
  dup2(outputFd, STDERR_FILENO);
  // 126 tells a working folder that could not be entered from 127, a program that could not be
  // started.
  if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0) _exit(126);
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

int WaitForEnd(pid_t pid, int killAfterSeconds) {
  int status = 0;
  if (killAfterSeconds <= 0) {
    if (waitpid(pid, &status, 0) != pid) return -1;
    return ExitCodeOf(status);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(killAfterSeconds);
  // Polls every 5 ms because waitpid has no time limit of its own. After the kill a blocking wait
  // fetches the status, so a timeout is reported as 137.
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ExitCodeOf(status);
}

}  // namespace

bool EngineRun::Has(const std::string& line) const {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> EngineRun::Starting(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

EngineRun RunEngine(const std::string& folder, const std::string& flags,
                    const EngineRunOptions& options) {
  EngineRun run;
  // A file in memory rather than a pipe: a game the runner started may keep its copy of
  // the descriptor open after the runner has ended.
  const int fd = memfd_create("ktn-engine-run", MFD_CLOEXEC);
  if (fd < 0) return run;
  const pid_t pid = Spawn(folder, flags, fd, options);
  if (pid > 0) run.exitCode = WaitForEnd(pid, options.killAfterSeconds);
  char buffer[65536];
  // The child's copies of the descriptor share its file position, which stands at the end of what
  // was written. pread takes a position of its own, starting at 0, and leaves the shared one alone
  // for a game that is still writing.
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof(buffer), at);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  close(fd);
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

EngineProcess::EngineProcess(const std::string& folder, const std::string& flags,
                             const std::string& output, const EngineRunOptions& options) {
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  pid_ = Spawn(folder, flags, fd, options);
  close(fd);
}

EngineProcess::~EngineProcess() {
  Kill();
}

void EngineProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Wait();
}

int EngineProcess::Wait() {
  if (pid_ <= 0) return -1;
  const int code = WaitForEnd(pid_, 0);
  // Forgetting the pid makes a later Kill, Wait or the destructor do nothing, so a number the
  // system may have reused is not signalled.
  pid_ = -1;
  return code;
}

}  // namespace testing_support
