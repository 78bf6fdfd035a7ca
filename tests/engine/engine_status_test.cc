// The queries through which the windows read the engine.
#include "Launcher/engine/engine_status.h"

#include <gtest/gtest.h>

#include "Launcher/engine/transfer/download_manager.h"

using namespace ktn;

namespace {

TEST(EngineStatusTest, TheMainUpdateIsBusyInItsStepsButThePatchList) {
  using enum StateType;
  // Each row is published before it is read, so the order of the rows does not matter.
  // RequestPatchState is the only step between PrepareState and ApplyUpdateState that reads as not
  // busy.
  const struct {
    StateType type;
    bool busy;
  } cases[] = {
      {NoState, false},          {PrepareState, true},       {RequestRemoteState, true},
      {CheckVersionState, true}, {RequestPatchState, false}, {DownloadFilesState, true},
      {ApplyUpdateState, true},  {EnterGameState, false},    {ExceptionState, false},
      {PreDownloadState, false},
  };
  for (const auto& c : cases) {
    PublishCurrentState(c.type, UpdatePhase::Game);
    EXPECT_EQ(IsMainUpdateBusy(), c.busy) << static_cast<int>(c.type);
    EXPECT_EQ(CurrentStateType(), c.type);
  }
  // The published state belongs to no object, so without this the last row's PreDownloadState
  // would stay visible to later tests in the process.
  PublishCurrentState(NoState, UpdatePhase::Launcher);
}

TEST(EngineStatusTest, ThePreDownloadAndThePauseAsTheEnginePublishesThem) {
  PublishPreDownloadStep(PreDownloadStep::Download);
  EXPECT_TRUE(HasPreDownload());
  EXPECT_EQ(CurrentPreDownloadStep(), PreDownloadStep::Download);
  // Withdrawing the offer also resets the step: the Download published above must read as Stopped
  // afterwards.
  PublishNoPreDownload();
  EXPECT_FALSE(HasPreDownload());
  EXPECT_EQ(CurrentPreDownloadStep(), PreDownloadStep::Stopped);

  DownloadManager manager;
  manager.SetPausedFlag(true);
  EXPECT_TRUE(AreDownloadsPaused(manager));
  manager.SetPausedFlag(false);
  EXPECT_FALSE(AreDownloadsPaused(manager));
}

}  // namespace
