#include "Launcher/app/main_thread.h"

#include <string>
#include <utility>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/replace_step.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/misc_thread.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/kit_extensions/ui_resources.h"
#include "Launcher/windows/main_form.h"
#include "Launcher/windows/main_window_port.h"
#include "Launcher/windows/skin_resources_loader.h"
#include "Platform/base/log.h"

namespace ktn {

namespace {

constexpr int64_t kUiTickUs = 500000;

MainThreadStepObserver& StepObserver() {
  static MainThreadStepObserver observer;
  return observer;
}

void Step(const char* name) {
  if (StepObserver()) StepObserver()(name);
}

}  // namespace

void SetMainThreadStepObserver(MainThreadStepObserver observer) {
  StepObserver() = std::move(observer);
}

MainThread::MainThread(LauncherContext& context, Engine& engine)
    : context_(context), engine_(engine) {}

MainThread::~MainThread() {
  misc_.reset();
}

void MainThread::Run() {
  loop_ = platform::CreateMainContextLoop();
  Init();
  loop_->Run();
  Cleanup();
  loop_.reset();
}

void MainThread::Quit() {
  if (loop_) loop_->Quit();
}

void MainThread::Init() {
  Step("context");
  context_.Init();
  Step("register");
  platform::RegisterThread(static_cast<int>(ThreadId::Main), loop_.get());

  Step("worker");
  // The engine reaches the windows only through the port, so it is in place before the
  // worker starts.
  port_ = std::make_unique<MainWindowPort>(context_);
  SetWindowPort(port_.get());
  misc_ = std::make_unique<MiscThread>(engine_);
  if (!misc_->Start()) {
    // The window still opens; without the worker no check or update can run this time.
    platform::LogError("launcher: the worker thread could not be started; the engine is off");
    misc_.reset();
  }

  const std::string language = context_.settings.GetEnvSettings().languageCode;
  Step("skin");
  LoadSkinResources();
  Step("ui");
  StartUiResources("resources/", nullptr, "themes/default", language);
  Step("config");
  context_.LoadCommonConfig();

  Step("tick");
  tickOwner_ = std::make_shared<int>(0);
  platform::PostRepeatedTask(
      static_cast<int>(ThreadId::Main), tickOwner_,
      [] { PostToLauncherWindow(WM_LAUNCHER_TICK, 0, 0); }, kUiTickUs);

  Step("window");
  auto* form = new MainForm(WindowsDeps{context_, engine_}, [this] { Quit(); });
  if (form->Create(nullptr, "Launcher", true)) {
    form->CenterWindow();
    form->ShowWindow(true, true);
  } else {
    // Without a main window nothing would ever end the loop.
    platform::LogError("launcher: the main window could not be built from the skin");
    Quit();
  }
}

void MainThread::Cleanup() {
  tickOwner_.reset();
  Step("stop-ui");
  StopUiResources();
  Step("stop-transfers");
  engine_.downloads().Stop();
  Step("stop-worker");
  if (misc_) misc_->Stop();
  misc_.reset();
  // Written only once the worker has ended, so the two threads never write it at once and
  // the last statistics of the worker are in it.
  Step("install-log");
  context_.settings.SaveInstallLog();
  SetWindowPort(nullptr);
  port_.reset();
  Step("unregister");
  platform::UnregisterThread(static_cast<int>(ThreadId::Main));

  if (StartPendingReplace(context_.flags, "")) Step("replace");
}

}  // namespace ktn
