// Key codes the kit hands to forms (X11 key symbols).
#pragma once

namespace ui {

constexpr int kKeyBackSpace = 0xff08;
constexpr int kKeyTab = 0xff09;
constexpr int kKeyReturn = 0xff0d;
constexpr int kKeyEscape = 0xff1b;
constexpr int kKeyHome = 0xff50;
constexpr int kKeyLeft = 0xff51;
constexpr int kKeyUp = 0xff52;
constexpr int kKeyRight = 0xff53;
constexpr int kKeyDown = 0xff54;
constexpr int kKeyEnd = 0xff57;
constexpr int kKeyKpEnter = 0xff8d;
constexpr int kKeyDelete = 0xffff;
constexpr int kKeySpace = 0x20;
constexpr int kKeyA = 0x61;
constexpr int kKeyCapitalA = 0x41;

// Modifier bits handed with a key (GDK's state bits).
constexpr unsigned kModifierShift = 1u << 0;
constexpr unsigned kModifierControl = 1u << 2;

// The window-manager close command handed to OnSysCommand.
constexpr int kSysCommandClose = 0xF060;

}  // namespace ui
