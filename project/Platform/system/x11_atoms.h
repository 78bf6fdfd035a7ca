// Names by which the launcher and the game find each other on the X display: window
// properties, window classes and client-message types. The message numbers themselves
// belong to the launcher (Launcher/core/launcher_messages.h); the bridge carries them as
// plain numbers.
#pragma once

namespace platform {

// Window properties; each holds the id of the window that carries it (type WINDOW).
inline constexpr char kLauncherWindowProperty[] = "_KTN_LAUNCHER_KOREA";
inline constexpr char kGameWindowProperty[] = "_KTN_GAME_KOREA";

// WM_CLASS res_class values.
inline constexpr char kLauncherWindowClass[] = "Launcher";
inline constexpr char kGameWindowClass[] = "UnityWndClass";
inline constexpr char kSettingWindowClass[] = "SettingForm";

// Client messages, format 32. A window message carries l[0] the message number, l[1..2]
// wParam low/high and l[3..4] lParam low/high.
inline constexpr char kWindowMessageAtom[] = "_KTN_WINDOW_MESSAGE";
// A copy-data request names the sender's window in l[0], dwData low/high in l[1..2] and a
// sequence number in l[3]; the record lies in the property kCopyDataAtom of the sender's
// window. The answer carries the receiver in l[0], the sequence in l[1], the result in l[2].
inline constexpr char kCopyDataAtom[] = "_KTN_COPYDATA";
inline constexpr char kCopyDataDoneAtom[] = "_KTN_COPYDATA_DONE";

}  // namespace platform
