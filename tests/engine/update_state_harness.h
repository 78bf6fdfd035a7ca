// The update states as the engine runs them: a Misc thread that ticks the current state and
// the pre-download and steps the transfers, a Main thread receiving what the engine sends to
// the windows, a launcher folder of its own as the working folder and a game folder beside
// it. Each test has its own download manager, whose requests and files are served from
// memory (transport_, files_).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/context_settings.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/states/predownload_state.h"
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/clock.h"
#include "support/just_booted.h"
#include "support/memory_file_transfers.h"
#include "support/memory_transport.h"
#include "support/recording_window_port.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"
#include "support/test_engine_clock.h"
#include "support/thread_run.h"

namespace testing_support {

using namespace ktn;

inline FileEntry EntryOf(const std::string& bytes) {
  return FileEntry{Md5Of(bytes), static_cast<int64_t>(bytes.size())};
}

class UpdateStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test about a longer interval moves the clock on.
    StartClockJustBooted();
    ::mkdir(dir_.Sub("save").c_str(), 0755);
    ::mkdir(dir_.Sub("game").c_str(), 0755);
    main_.Start();
    misc_.Start();
    context_.windows.mainWindow = 1;
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = dir_.Sub("game"); });
    context_.texts.localGameVersion.Set("1_0_5");
    context_.texts.targetGameVersion.Set("1_0_6");
    context_.texts.launcherVersion.Set("1.0.3");
    downloads_.SetTransport(&transport_);
    downloads_.SetFileTransfers(&files_);
    OnMisc([&] { StartDownloadManager(context_, downloads_); });
  }
  void TearDown() override {
    OnMisc([&] {
      engine_.ChangeState(nullptr);
      engine_.StopPreDownloadNow();
      downloads_.Shutdown();
    });
    misc_.Stop();
    main_.Stop();
  }

  // The content host, made the manager's by ServeContentHost.
  static constexpr const char* kCdn = "https://cdn.test/";
  void ServeContentHost() {
    OnMisc([&] { downloads_.SetContentHosts({kCdn}); });
  }
  // Serves a file (or a document) of the content host at its path.
  void ServeContent(const std::string& path, const std::string& content) {
    transport_.Serve(kCdn + path, content);
  }
  // How often url was asked for, by requests and file fetches together.
  int Asked(const std::string& url) const {
    return static_cast<int>(transport_.Exchanges(url).size() + files_.Fetches(url).size());
  }
  int AskedOfContent(const std::string& path) const { return Asked(kCdn + path); }
  // Every URL asked for, by requests and file fetches, in the order of each.
  std::vector<std::string> AllAsked() const {
    std::vector<std::string> urls;
    for (const MemoryExchange& e : transport_.Exchanges()) urls.push_back(e.url);
    for (const MemoryFetch& f : files_.Fetches()) urls.push_back(f.url);
    return urls;
  }
  void ClearAsked() {
    transport_.ClearExchanges();
    files_.ClearFetches();
  }

  std::string Game(const std::string& name) const { return dir_.Sub("game/" + name); }
  std::string Update(const std::string& name) const { return dir_.Sub("update/" + name); }

  void OnMisc(const std::function<void()>& f) { RunOn(ThreadId::Misc, f); }
  // Ticks on Misc (the current state, then the pre-download, then the transfers) until
  // done() holds there or the time is up; true when it held. One tick per visit to Misc, so
  // that what is posted to Misc meanwhile (a box's answer) runs between ticks, as on the
  // engine's own loop.
  bool TickUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool held = false;
    while (true) {
      OnMisc([&] {
        if ((held = done())) return;
        if (engine_.session().currentState) engine_.session().currentState->Update();
        if (engine_.session().preDownloadState) engine_.session().preDownloadState->Update();
        downloads_.Step();
      });
      if (held || std::chrono::steady_clock::now() >= end) return held;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool TickUntilType(StateType type, int timeoutMs = 30000) {
    return TickUntil([&] { return CurrentType() == type; }, timeoutMs);
  }
  // Misc only.
  StateType CurrentType() const {
    return engine_.session().currentState ? engine_.session().currentState->GetTypeId()
                                          : StateType::NoState;
  }
  void DrainMain() {
    RunOn(ThreadId::Main, [] {});
  }
  std::vector<RecordedMessage> Messages(uint32_t message) {
    DrainMain();
    std::vector<RecordedMessage> out;
    for (const RecordedMessage& m : port_.LauncherMessages()) {
      if (m.message == message) out.push_back(m);
    }
    return out;
  }

  // The test's own context, transfers, engine and clock: each test starts with fresh settings,
  // flags and texts, a fresh download manager and update session, and the window port serves
  // that context.
  LauncherContext context_;
  TestEngineClock clock_;
  MemoryTransport transport_;
  // After the context, so gone before it: its events read and write the context.
  DownloadManager downloads_;
  MemoryFileTransfers files_{transport_, downloads_.TransferParts()};
  Engine engine_{context_, downloads_, clock_};
  TempDir dir_;
  ScopedWorkingFolder cwd_{dir_.path()};
  RecordingWindowPort port_{context_};
  platform::FrameworkThread main_{static_cast<int>(ThreadId::Main)};
  platform::FrameworkThread misc_{static_cast<int>(ThreadId::Misc)};
};

}  // namespace testing_support
