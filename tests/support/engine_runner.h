// The headless runner (ktn-engine-run) as the integration tests start it: on a launcher
// folder, as on a machine that booted a minute ago (just_booted.h), with what it printed
// collected.
//
//   testing_support::EngineRun run = testing_support::RunEngine(folder, "--game-check");
//   EXPECT_EQ(run.exitCode, 0) << run.output;
//   EXPECT_TRUE(run.Has("msg WM_LAUNCHER_PROGRESS 0 100"));
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/just_booted.h"

namespace testing_support {

struct EngineRunOptions {
  // "NAME=VALUE" sets a variable for the runner; a bare "NAME" removes it.
  std::vector<std::string> environment;
  // The runner's working folder; empty keeps the test's.
  std::string workingFolder;
  // Killed (exit code 137) when it has not ended after that many seconds; 0 waits for good.
  int killAfterSeconds = 0;
  // What its clocks read when it starts.
  int clockSeconds = kJustBootedSeconds;
};

struct EngineRun {
  // The exit code; 128 + the signal when it died of one.
  int exitCode = -1;
  std::string output;
  std::vector<std::string> lines;

  bool Has(const std::string& line) const;
  std::vector<std::string> Starting(const std::string& prefix) const;
};

// Runs the runner with its flags (words separated by blanks) after "--folder FOLDER" and
// waits for its end; standard output and error together.
EngineRun RunEngine(const std::string& folder, const std::string& flags,
                    const EngineRunOptions& options = {});

// The runner in the background, its output going to a file, for tests that kill it.
class EngineProcess {
 public:
  EngineProcess(const std::string& folder, const std::string& flags, const std::string& output,
                const EngineRunOptions& options = {});
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  void Kill();
  // The exit code as RunEngine gives it.
  int Wait();

 private:
  pid_t pid_ = -1;
};

}  // namespace testing_support
