// Private window messages between the engine, the main window, other launcher instances
// and the game.
#pragma once

#include <cstdint>

namespace ktn {

// Messages to the launcher's main window.
constexpr uint32_t WM_LAUNCHER_TRAY_NOTIFY = 2025;
constexpr uint32_t WM_LAUNCHER_SHOW = 2026;
constexpr uint32_t WM_LAUNCHER_HIDE = 2027;
constexpr uint32_t WM_LAUNCHER_EXIT = 2028;
constexpr uint32_t WM_LAUNCHER_STATE_CHANGED = 2126;
constexpr uint32_t WM_LAUNCHER_PROGRESS = 2127;
constexpr uint32_t WM_LAUNCHER_DOWNLOAD_SPEED = 2128;
constexpr uint32_t WM_LAUNCHER_DOWNLOAD_BYTES = 2129;
constexpr uint32_t WM_LAUNCHER_PAUSE_CHANGED = 2130;
constexpr uint32_t WM_LAUNCHER_RELAYOUT = 2225;
constexpr uint32_t WM_LAUNCHER_REFRESH = 2226;
constexpr uint32_t WM_LAUNCHER_REMOTE_VERSION_CHANGED = 2325;
constexpr uint32_t WM_LAUNCHER_PREDOWNLOAD_STATE = 2326;
constexpr uint32_t WM_LAUNCHER_TICK = 2425;
constexpr uint32_t WM_LAUNCHER_TOP_WINDOW = 3025;

// Messages between the launcher and the game.
constexpr uint32_t WM_GAME_REGISTER = 2525;
constexpr uint32_t WM_GAME_QUERY_LAUNCHER_STATE = 2526;
constexpr uint32_t WM_GAME_PREDOWNLOAD_STATUS = 2527;
constexpr uint32_t WM_GAME_QUERY_PREDOWNLOAD_BYTES = 2528;
constexpr uint32_t WM_GAME_PREDOWNLOAD_BYTES = 2529;
constexpr uint32_t WM_GAME_QUERY_PREDOWNLOAD_SPEED = 2530;
constexpr uint32_t WM_GAME_PREDOWNLOAD_SPEED = 2531;
constexpr uint32_t WM_GAME_PING = 2532;

// The lParam of WM_GAME_PREDOWNLOAD_STATUS: what the launcher's pre-download area shows.
enum class PreDownloadStatus : uint64_t {
  NoStatus = 0,     // no pre-download page, or nothing to offer (a name Xlib's None cannot reach)
  Available = 1,    // the next version is offered
  Paused = 2,       // shown, but not advancing (paused, stopped, or the main update is busy)
  Downloading = 3,  // shown and advancing
  Finished = 4,     // the next version is in place
};

// The name of a launcher message for logs and the headless runner ("" when unknown).
const char* LauncherMessageName(uint32_t message);

}  // namespace ktn
