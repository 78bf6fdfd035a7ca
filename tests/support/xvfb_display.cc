/*
 * Forks a child that becomes Xvfb, then blocks on a pipe until the server reports its display
 * number. pid_ is set only after that, so a failed start leaves DISPLAY alone and the destructor
 * idle. DISPLAY belongs to the whole process, so overlapping objects must go in reverse order of
 * creation.
 */
#include "support/xvfb_display.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testing_support {

XvfbDisplay::XvfbDisplay(const std::string& screen, const std::string& fbdir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A program that dies without its destructors (a crash, a fuzzer's finding) takes its
    // server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, and then no signal would come.
    if (getppid() != parent) _exit(127);
    // Xvfb writes the display number it picked to the descriptor given by -displayfd.
    int fd = dup(fds[1]);
    // dup leaves close-on-exec off, so this copy alone stays open in Xvfb.
    std::string fdText = std::to_string(fd);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    if (fbdir.empty()) {
      execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
             "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    } else {
      execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
             "-nolisten", "tcp", "-noreset", "-fbdir", fbdir.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  // With this end open, the read below would never see end of file if Xvfb fails to start.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  std::string number;
  char c;
  ssize_t n;
  // "57\n" gives the name ":57".
  while ((n = read(fds[0], &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
    if (n == 1) {
      if (c == '\n') break;
      number.push_back(c);
    }
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return;
  }
  pid_ = pid;
  name_ = ":" + number;
  if (const char* old = getenv("DISPLAY")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  setenv("DISPLAY", name_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  if (hadPrevious_)
    setenv("DISPLAY", previous_.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace testing_support
