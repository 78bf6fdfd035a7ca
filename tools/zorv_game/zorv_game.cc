// The stand-in game. While it runs it holds the game lock, and on a display it shows a small
// window of class "UnityWndClass" marked with "_KTN_GAME_KOREA", registers with the launcher
// window and pings it. It records what it saw, one line each, in the file named by
// KTN_GAME_RECORD (else "zorv_run.txt" in its working folder):
//   folder <working folder>
//   arg <argument>            argv[0] first
//   window <id>               when it has a window
// written as a whole once the lock is held and the window is up, then appended:
//   message <number> <wParam> <lParam>   every window message received
//   copydata <result>                    the launcher's answer to the notice
// Once registered it asks the launcher every KTN_GAME_QUERY_MS milliseconds (default 1000, 0
// never) for its pre-download state, bytes and speed, as the game does while it runs; the
// answers are recorded as messages. Other settings: KTN_GAME_EXIT_AFTER_MS ends it after that
// time; KTN_GAME_NOTICE ("title|text") hands the launcher one tray notice. It ends on
// SIGTERM, SIGINT or when its window is closed. Exit codes: 0 done, 2 another game holds the
// lock, 1 other failures.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Launcher/core/launcher_messages.h"
#include "Platform/system/named_lock.h"
#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"

using namespace ktn;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLockWaitMs = 2000;
constexpr int kLauncherSearchMs = 500;
constexpr int kCopyDataTimeoutMs = 5000;
constexpr long kDefaultQueryMs = 1000;
// The tray notice record: three zero-terminated UTF-16 fields and the window to flash.
constexpr size_t kNoticeSize = 2696;
constexpr size_t kNoticeTitleUnits = 64, kNoticeTextUnits = 256;
constexpr size_t kNoticeTextOffset = 128, kNoticeWindowOffset = 2688;

std::string g_recordPath;

bool WriteWhole(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

void Append(const std::string& line) {
  int fd = open(g_recordPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t written = write(fd, text.data(), text.size());
  (void)written;
  close(fd);
}

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return *end ? fallback : value;
}

// Stores UTF-8 text as UTF-16LE into a field of units code units, cut so that the
// terminating zero fits and no surrogate pair is split.
void PutUtf16(std::string* record, size_t offset, size_t units, const std::string& text) {
  size_t at = 0;
  auto put = [&](uint16_t unit) {
    (*record)[offset + 2 * at] = static_cast<char>(unit & 0xff);
    (*record)[offset + 2 * at + 1] = static_cast<char>(unit >> 8);
    ++at;
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) break;
    uint32_t code = length == 1 ? c : c & (0x7f >> length);
    for (int k = 1; k < length; ++k) code = code << 6 | (text[i + k] & 0x3f);
    i += length;
    size_t need = code >= 0x10000 ? 2 : 1;
    if (at + need >= units) break;
    if (need == 2) {
      code -= 0x10000;
      put(static_cast<uint16_t>(0xd800 + (code >> 10)));
      put(static_cast<uint16_t>(0xdc00 + (code & 0x3ff)));
    } else {
      put(static_cast<uint16_t>(code));
    }
  }
}

std::string NoticeRecord(const std::string& notice, platform::NativeWindow window) {
  std::string record(kNoticeSize, '\0');
  size_t bar = notice.find('|');
  PutUtf16(&record, 0, kNoticeTitleUnits, notice.substr(0, bar));
  if (bar != std::string::npos)
    PutUtf16(&record, kNoticeTextOffset, kNoticeTextUnits, notice.substr(bar + 1));
  uint64_t id = window;
  for (int i = 0; i < 8; ++i) record[kNoticeWindowOffset + i] = static_cast<char>(id >> (8 * i));
  return record;
}

int SignalDescriptor() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

std::unique_ptr<platform::NamedLock> TakeGameLock(int* error) {
  std::unique_ptr<platform::NamedLock> lock;
  auto deadline = Clock::now() + std::chrono::milliseconds(kLockWaitMs);
  // A launcher probing the lock at this moment makes the first try fail.
  while ((*error = platform::NamedLock::TryAcquire(platform::kGameInstanceLock, &lock)) ==
             platform::kErrorAlreadyExists &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return lock;
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitX11Threads();
  const char* recordPath = std::getenv("KTN_GAME_RECORD");
  g_recordPath = recordPath && *recordPath ? recordPath : "zorv_run.txt";
  int signals = SignalDescriptor();

  int error = 0;
  std::unique_ptr<platform::NamedLock> lock = TakeGameLock(&error);
  if (!lock) {
    std::fprintf(stderr, "ZORV: game lock not taken (%d)\n", error);
    return error == platform::kErrorAlreadyExists ? 2 : 1;
  }

  std::unique_ptr<platform::XConnection> x = platform::XConnection::Open();
  platform::NativeWindow window = 0;
  if (x) {
    window = x->CreateTopLevelWindow("ZORV", 320, 200);
    if (window) {
      x->SetWindowClass(window, "zorv", platform::kGameWindowClass);
      x->SetOwnIdProperty(window, platform::kGameWindowProperty);
      x->ShowWindow(window);
    }
  }

  char folder[4096];
  std::string record =
      std::string("folder ") + (getcwd(folder, sizeof folder) ? folder : "") + "\n";
  for (int i = 0; i < argc; ++i) record += std::string("arg ") + argv[i] + "\n";
  if (window) record += "window " + std::to_string(window) + "\n";
  if (!WriteWhole(g_recordPath, record)) std::fprintf(stderr, "ZORV: cannot write record\n");

  long exitAfter = EnvNumber("KTN_GAME_EXIT_AFTER_MS", -1);
  const long queryMs = EnvNumber("KTN_GAME_QUERY_MS", kDefaultQueryMs);
  const char* notice = std::getenv("KTN_GAME_NOTICE");
  auto started = Clock::now();
  auto nextSearch = started;
  auto nextQuery = started;
  bool registered = false;
  platform::NativeWindow launcher = 0;
  for (;;) {
    auto now = Clock::now();
    if (registered && queryMs > 0 && now >= nextQuery) {
      nextQuery = now + std::chrono::milliseconds(queryMs);
      for (uint32_t query : {WM_GAME_QUERY_LAUNCHER_STATE, WM_GAME_QUERY_PREDOWNLOAD_BYTES,
                             WM_GAME_QUERY_PREDOWNLOAD_SPEED}) {
        x->SendWindowMessage(launcher, query, 0, 0);
      }
    }
    if (window && !registered && now >= nextSearch) {
      nextSearch = now + std::chrono::milliseconds(kLauncherSearchMs);
      if ((launcher = x->FindWindowByProperty(platform::kLauncherWindowProperty))) {
        registered = true;
        nextQuery = now + std::chrono::milliseconds(queryMs);
        x->SendWindowMessage(launcher, WM_GAME_REGISTER, 0, window);
        x->SendWindowMessage(launcher, WM_GAME_QUERY_LAUNCHER_STATE, 0, 0);
        x->SendWindowMessage(launcher, WM_GAME_PING, 0, 0);
        if (notice) {
          int result = x->SendCopyData(window, launcher, 0, NoticeRecord(notice, window),
                                       kCopyDataTimeoutMs);
          Append("copydata " + std::to_string(result));
        }
      }
    }
    while (x && XPending(x->display())) {
      XEvent event;
      XNextEvent(x->display(), &event);
      platform::WindowMessage message;
      if (x->DecodeWindowMessage(event, &message)) {
        Append("message " + std::to_string(message.message) + " " + std::to_string(message.wParam) +
               " " + std::to_string(message.lParam));
      } else if (x->IsDeleteRequest(event) ||
                 (event.type == DestroyNotify && event.xdestroywindow.window == window)) {
        return 0;
      }
    }

    int waitMs = 1000;
    auto untilMs = [](Clock::time_point at) {
      return static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count());
    };
    if (window && !registered) waitMs = untilMs(nextSearch);
    if (registered && queryMs > 0) waitMs = std::min(waitMs, untilMs(nextQuery));
    if (exitAfter >= 0) {
      long left =
          exitAfter -
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      if (left <= 0) return 0;
      waitMs = std::min<long>(waitMs, left);
    }
    pollfd fds[2] = {{signals, POLLIN, 0}, {x ? x->ConnectionFd() : -1, POLLIN, 0}};
    poll(fds, 2, std::max(waitMs, 0));
    if (fds[0].revents & POLLIN) return 0;
  }
}
