// Engine operations that core code starts but must not link against: the engine installs
// them into the context before its thread starts.
#pragma once

#include <functional>
#include <string>

struct EngineHooks {
  // Applies the current speed limit of a download mode (0 game, 1 pre-download) to the
  // running transfers. Called on Misc.
  std::function<void(int mode)> applySpeedLimit;
  // The settings telemetry event; each text is "" when that setting did not change, the
  // limits are 0 when off. Called on Main; the event itself is built on Misc.
  std::function<void(const std::string& autostart, const std::string& close, int gameLimit,
                     int predlcLimit)>
      sendSettingEvent;
};
