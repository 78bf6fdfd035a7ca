# Included by CTest after the discovered tests: the tests that take longer than about 9 s on
# a quiet machine get the label "slow" beside their folder's, so that `ctest -LE slow` is the
# quick loop, and a time-out sized to them.
set(_ktn_slow_tests
  integration.EngineUpdateTest.KilledDuringApplyResumesAndCommitsOnlyWhenEverythingIsRight
  integration.PlayFromWindowTest.InstallsIntoAChosenFolderPausesContinuesAndPlays
  integration.PreDownloadWindowTest.OfferConfirmPauseContinueFinishAndTheUpdateTakesThePreDownload
  transfer.DownloadResumeKillTest.RestartAfterSigkillFetchesOnlyTheMissingRanges
  transfer.DownloadTransferTest.HostThatNeverAnswersCostsItsTimeOutsOnceNotPerFile
  transfer.DownloadTransferTest.PauseHoldsTransfersLongerThanTheStallLimitAndResumeFinishes
  transfer.DownloadTransferTest.SpeedLimitHoldsForAllTransfersTogether
  transfer.DownloadTransferTest.TryUnder1KiBPerSecondFailsAfterTheRealMinute
  windows.DialogsOnScreenTest.EachDialogOverTheMainWindowWithRealClicksAndKeys
)
foreach(_ktn_test IN LISTS _ktn_slow_tests)
  string(REGEX MATCH "^[^.]+" _ktn_folder "${_ktn_test}")
  set_tests_properties("${_ktn_test}" PROPERTIES LABELS "${_ktn_folder};slow" TIMEOUT 300)
endforeach()
