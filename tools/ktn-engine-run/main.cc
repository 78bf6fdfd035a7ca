// ktn-engine-run --folder DIR [--game-check] [--launch] [--predownload]
// [--answer N]
//                [--timeout S]
//
// Starts the engine in a launcher folder as "launcher.exe" does (working
// folder, context, worker thread), with no window. Prints one line per message
// to the launcher window
// ("msg NAME WPARAM LPARAM"), per message to the game ("game NAME WPARAM
// LPARAM") and per box
// ("box TITLE_KEY CONTENT_KEY", "-" for an empty key), answers every box with N
// (default 1), and once the launcher phase is ready creates the game folder and
// starts a game check when asked. With --predownload, once the last asked check is ready, the
// pre-download of the next version is started as its page's download button
// does. Exit status: 0 when the last asked check ends in the ready state (and
// the asked pre-download has finished), 1 on the error state or a failed
// pre-download ("title TEXT" and "error KIND CODE" are printed last), 2 when
// the time-out (default 600 s) passes first, 3 when a launcher or another runner
// holds the launcher's single-instance lock (two engines on one folder would
// write the same files at once), 4 when the worker thread cannot be started.
#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/misc_thread.h"
#include "Launcher/engine/states/predownload_state.h"
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/system/named_lock.h"

using namespace ktn;

namespace {

struct Options {
  std::string folder;
  bool gameCheck = false;
  bool launch = false;
  bool preDownload = false;
  int answer = 1;
  long timeoutSeconds = 600;
};

bool ParseNumber(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0';
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    long number = 0;
    if (arg == "--folder" && hasValue) {
      options.folder = argv[++i];
    } else if (arg == "--game-check") {
      options.gameCheck = true;
    } else if (arg == "--launch") {
      options.gameCheck = true;
      options.launch = true;
    } else if (arg == "--predownload") {
      options.preDownload = true;
    } else if (arg == "--answer" && hasValue && ParseNumber(argv[++i], number)) {
      options.answer = static_cast<int>(number);
    } else if (arg == "--timeout" && hasValue && ParseNumber(argv[++i], number) && number > 0) {
      options.timeoutSeconds = number;
    } else {
      return false;
    }
  }
  return !options.folder.empty();
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

const char* KeyOrDash(const std::string& key) {
  return key.empty() ? "-" : key.c_str();
}

// One call per line: the engine's threads print side by side, and stdio keeps each call
// whole.
void PrintLine(const std::string& line) {
  const std::string text = line + '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string MessageLine(const char* kind, uint32_t message, uint64_t wParam, uint64_t lParam) {
  std::string name = LauncherMessageName(message);
  if (name.empty()) name = std::to_string(message);
  return std::string(kind) + " " + name + " " + std::to_string(static_cast<int64_t>(wParam)) + " " +
         std::to_string(static_cast<int64_t>(lParam));
}

// Prints what the engine asks of the windows and answers every box like a user
// would, by posting the answer to Main as a closed dialog does.
class PrintingWindowPort : public WindowPort {
 public:
  PrintingWindowPort(LauncherContext& context, int answer) : WindowPort(context), answer_(answer) {}

  void SendToLauncherWindow(uint32_t message, uint64_t wParam, uint64_t lParam) override {
    PrintLine(MessageLine("msg", message, wParam, lParam));
  }
  void ShowMessageBox(MessageBoxRequest request) override {
    PrintLine(std::string("box ") + KeyOrDash(request.titleKey) + " " +
              KeyOrDash(request.contentKey));
    Answer(std::move(request.callback));
  }
  void ShowOptionsBox(OptionsBoxRequest request) override {
    PrintLine(std::string("box - ") + KeyOrDash(request.contentKey));
    Answer(std::move(request.callback));
  }
  void SendToGameWindows(uint32_t message, uint64_t wParam, uint64_t lParam) override {
    PrintLine(MessageLine("game", message, wParam, lParam));
  }
  // There is no window to close or to reload.
  bool CloseMainWindow() override { return false; }
  void ReloadSkin() override {}

 private:
  void Answer(ResultCallback callback) {
    const int answer = answer_;
    PostTask(ThreadId::Main, [&flags = Context().flags, callback = std::move(callback), answer] {
      flags.messageBoxOpen = false;
      if (callback) callback(answer);
    });
  }

  int answer_;
};

// Watches the engine between its ticks, on Misc: every state switch happens
// inside a tick or a posted closure, and this runs at least once between two
// ticks.
class CheckWatcher {
 public:
  CheckWatcher(Engine& engine, const Options& options, platform::MessageLoop* mainLoop)
      : engine_(engine), options_(options), mainLoop_(mainLoop) {}

  void Watch() {
    if (finished_) return;
    const State* state = engine_.session().currentState.get();
    const StateType type = state ? state->GetTypeId() : StateType::NoState;
    if (type == StateType::ExceptionState) {
      Finish(1, OneLine(state->errorTitle), state->errorCode, state->ErrorKind());
      return;
    }
    switch (stage_) {
      case Stage::LauncherPhase:
        if (type != StateType::EnterGameState) return;
        if (!options_.gameCheck) {
          Ready();
          return;
        }
        StartGameCheck();
        stage_ = Stage::GameCheckAsked;
        return;
      case Stage::GameCheckAsked:
        if (type != StateType::EnterGameState) stage_ = Stage::GameCheckRunning;
        return;
      case Stage::GameCheckRunning:
        if (type == StateType::EnterGameState) Ready();
        return;
      case Stage::PreDownloadRunning:
        WatchPreDownload();
        return;
    }
  }

  int exitCode() const { return exitCode_; }

  // As the install and play buttons do: the game folder is created first.
  void StartGameCheck() {
    LauncherContext& context = engine_.context();
    const std::string gamePath = context.settings.GetEnvSettings().gamePath;
    if (!gamePath.empty()) CreateDirectories(gamePath);
    engine_.StartCheck(options_.launch, true);
  }

  // The last asked check is ready: done, or on to the pre-download.
  void Ready() {
    if (!options_.preDownload) {
      Finish(0, "", 0, "");
      return;
    }
    LauncherContext& context = engine_.context();
    context.flags.preDownloadWanted = true;
    engine_.StartPreDownload();
    stage_ = Stage::PreDownloadRunning;
  }

  // Finished when the state has gone and its version's folder is complete. The
  // start was posted to Misc before this watch came round again, so a missing
  // state has ended.
  void WatchPreDownload() {
    if (const PreDownloadState* state = engine_.session().preDownloadState.get()) {
      if (state->result < 0) {
        failureTitle_ = state->errorTitle;
        failureCode_ = state->errorCode;
        failureKind_ = state->ErrorKind();
      }
      return;
    }
    if (engine_.LoadPreDownloadMap() == 0) {
      Finish(0, "", 0, "");
    } else {
      Finish(1, OneLine(failureTitle_), failureCode_, failureKind_);
    }
  }

  // Ends the run on Main after everything posted there before.
  void Finish(int code, std::string title, int errorCode, std::string kind) {
    if (finished_.exchange(true)) return;
    PostTask(ThreadId::Main,
             [this, code, title = std::move(title), errorCode, kind = std::move(kind)] {
               if (code == 1) {
                 PrintLine("title " + title);
                 PrintLine("error " + kind + " " + std::to_string(errorCode));
               }
               exitCode_ = code;
               engine_.downloads().Stop();
               mainLoop_->Quit();
             });
  }

 private:
  enum class Stage { LauncherPhase, GameCheckAsked, GameCheckRunning, PreDownloadRunning };

  Engine& engine_;
  Options options_;
  platform::MessageLoop* mainLoop_;
  Stage stage_ = Stage::LauncherPhase;
  std::atomic<bool> finished_{false};
  int exitCode_ = 2;
  std::string failureTitle_;
  int failureCode_ = 0;
  std::string failureKind_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: ktn-engine-run --folder DIR [--game-check] "
                 "[--launch] [--predownload] "
                 "[--answer N] [--timeout S]\n");
    return 64;
  }
  std::unique_ptr<platform::NamedLock> instance;
  if (platform::NamedLock::TryAcquire(platform::kLauncherInstanceLock, &instance) ==
      platform::kErrorAlreadyExists) {
    std::fprintf(stderr,
                 "ktn-engine-run: a launcher or another runner is running (it holds the "
                 "instance lock in %s); not starting beside it\n",
                 platform::LockFolder().c_str());
    return 3;
  }
  if (chdir(options.folder.c_str()) != 0) {
    std::perror("ktn-engine-run: --folder");
    return 64;
  }
  curl_global_init(CURL_GLOBAL_ALL);

  std::unique_ptr<platform::MessageLoop> mainLoop = platform::CreateTaskLoop();
  platform::RegisterThread(static_cast<int>(ThreadId::Main), mainLoop.get());
  LauncherContext context;
  DownloadManager downloads;
  PrintingWindowPort port(context, options.answer);
  SetWindowPort(&port);

  context.Init();
  // No window exists; any handle lets the engine's messages through to the
  // port.
  context.windows.mainWindow = 1;

  // The runner is a composition root of its own: one engine over its context and download
  // manager, run by the worker thread.
  Engine engine(context, downloads);
  CheckWatcher watcher(engine, options, mainLoop.get());
  int exitCode = 4;
  MiscThread misc(engine);
  if (misc.Start()) {
    auto watchOwner = std::make_shared<int>(0);
    platform::PostRepeatedTask(
        static_cast<int>(ThreadId::Misc), watchOwner, [&watcher] { watcher.Watch(); }, 1000);
    PostDelayedTask(
        ThreadId::Main, [&watcher] { watcher.Finish(2, "", 0, ""); },
        static_cast<int64_t>(options.timeoutSeconds) * 1000000);
    mainLoop->Run();
    exitCode = watcher.exitCode();
    misc.Stop();
  } else {
    std::fprintf(stderr, "ktn-engine-run: the worker thread could not be started\n");
  }

  SetWindowPort(nullptr);
  platform::UnregisterThread(static_cast<int>(ThreadId::Main));
  curl_global_cleanup();
  return exitCode;
}
