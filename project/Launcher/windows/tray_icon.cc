#include "Launcher/windows/tray_icon.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/windows/kit_extensions/ui_resources.h"
#include "Platform/base/fd_io.h"
#include "Platform/base/log.h"

namespace ktn {
namespace {

// Offsets count bytes and widths count 2-byte units, so each field starts where the last ends: 0 +
// 2 * 64 = 128, 128 + 2 * 256 = 640, 640 + 2 * 1024 = 2688.
constexpr size_t kTitleOffset = 0, kTitleUnits = 64;
constexpr size_t kTextOffset = 128, kTextUnits = 256;
constexpr size_t kSoundOffset = 640, kSoundUnits = 1024;
constexpr size_t kWindowOffset = 2688;

constexpr char kApplicationName[] = "Kestrune Launcher";

// Made at the first call, so it exists whichever code asks first.
TrayBackendFactory& Factory() {
  static TrayBackendFactory factory;
  return factory;
}

// Low byte first. The casts to unsigned char keep bytes from 0x80 up from spreading their sign
// into the high half. The caller makes sure that at + 1 is inside the bytes.
uint16_t UnitAt(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The UTF-16LE field as UTF-8: up to its first zero, its width or the end of the bytes.
std::string DecodeField(const std::string& bytes, size_t offset, size_t units) {
  std::u32string characters;
  const size_t end = std::min(bytes.size(), offset + 2 * units);
  // An offset past the end gives an empty text, and an odd last byte is ignored.
  for (size_t at = offset; at + 1 < end; at += 2) {
    const uint16_t unit = UnitAt(bytes, at);
    if (unit == 0) break;
    char32_t c = unit;
    // The low half must lie inside the field too, so a pair cut by the field's end is not
    // completed from the next field.
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < end) {
      const uint16_t low = UnitAt(bytes, at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step of 2 skips the
        // low half.
        c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    // A half without its partner has no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    characters.push_back(c);
  }
  std::string text;
  for (char32_t c : characters) {
    // GLib writes up to 6 bytes and no terminating zero, so the returned length sets how much is
    // appended.
    char buffer[6];
    text.append(buffer, static_cast<size_t>(g_unichar_to_utf8(c, buffer)));
  }
  return text;
}

// The sound file, opened only when it is a regular file of a size worth playing; the open
// itself never waits (a fifo without a writer would block it for ever).
int OpenSoundFile(const std::string& path) {
  const int fd = platform::OpenRegularFileForReading(path);
  if (fd < 0) return -1;
  struct stat st;
  // The size is taken from the open descriptor, so it belongs to the very file that would be
  // played.
  if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > kMaxNoticeSoundBytes) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool ParseTrayNotice(const platform::CopyData& data, TrayNotice* notice) {
  // The notice is left untouched here.
  if (data.dwData != 0) return false;
  const std::string& bytes = data.bytes;
  notice->title = DecodeField(bytes, kTitleOffset, kTitleUnits);
  notice->text = DecodeField(bytes, kTextOffset, kTextUnits);
  notice->soundPath = DecodeField(bytes, kSoundOffset, kSoundUnits);
  notice->window = 0;
  // The window is read only when all 8 bytes arrived; a shorter record keeps 0, which means no
  // window.
  if (bytes.size() >= kWindowOffset + 8) {
    uint64_t window = 0;
    // From the highest byte down, since the number is stored low byte first.
    for (int i = 7; i >= 0; --i)
      window = window << 8 | static_cast<unsigned char>(bytes[kWindowOffset + i]);
    notice->window = static_cast<platform::NativeWindow>(window);
  }
  return true;
}

void SetTrayBackendFactory(TrayBackendFactory factory) {
  Factory() = std::move(factory);
}

std::unique_ptr<ui::TrayBackend> CreateTrayBackend() {
  if (Factory()) return Factory()();
  return ui::CreateGtkTrayBackend(kApplicationName);
}

TrayIcon::TrayIcon(std::unique_ptr<ui::TrayBackend> backend, WindowMessageTarget* window,
                   const LauncherContext& context)
    : backend_(std::move(backend)), window_(window), context_(context) {}

TrayIcon::~TrayIcon() {
  ClearMenu();
  // The callbacks hold the raw window pointer, so they are taken away before the icon goes.
  backend_->SetCallbacks(nullptr, nullptr);
  backend_->Remove();
}

bool TrayIcon::Add(const std::string& iconPng) {
  WindowMessageTarget* window = window_;
  backend_->SetCallbacks(
      [window] { window->HandleMessage(WM_LAUNCHER_TRAY_NOTIFY, 0, kTrayDoubleClick); },
      [window] { window->HandleMessage(WM_LAUNCHER_TRAY_NOTIFY, 0, kTrayRightButtonDown); });
  if (backend_->Create(iconPng, "")) return true;
  platform::LogError("launcher: the tray icon could not be made");
  return false;
}

void TrayIcon::BuildMenu() {
  ClearMenu();
  AddMenuItem(WM_LAUNCHER_SHOW, "STRING_NOTIFYTRAY_OPEN");
  AddMenuItem(WM_LAUNCHER_EXIT, "STRING_NOTIFYTRAY_EXIT");
}

void TrayIcon::AddMenuItem(int id, const std::string& textKey) {
  // The id joins the order only when the map took it, so the order holds no duplicates and the
  // lookup in ShowMenu always finds its key.
  if (menuTexts_.emplace(id, textKey).second) menuOrder_.push_back(id);
}

void TrayIcon::ClearMenu() {
  menuTexts_.clear();
  menuOrder_.clear();
}

bool TrayIcon::IsMenuCommand(int id) const {
  return menuTexts_.count(id) != 0;
}

void TrayIcon::ShowMenu() {
  if (menuOrder_.empty()) return;
  std::vector<ui::TrayMenuItem> items;
  for (int id : menuOrder_)
    items.push_back({id, GetLanguageTable().GetStringUtf8(menuTexts_.at(id))});
  WindowMessageTarget* window = window_;
  // The menu may have been rebuilt while it was open: only an id of the menu now counts.
  backend_->ShowMenu(items, [this, window](int id) {
    if (IsMenuCommand(id)) window->HandleMessage(static_cast<uint32_t>(id), 0, 0);
  });
}

bool TrayIcon::ShowNotice(const TrayNotice& notice,
                          const std::function<void(platform::NativeWindow)>& flash) {
  const bool withSound = !notice.soundPath.empty();
  // The texts come from another program: they go on the screen, never into the log.
  if (!backend_->ShowBalloon(notice.title, notice.text, withSound)) {
    platform::LogError("launcher: a tray notice could not be shown");
    return false;
  }
  // Any local process can send a notice; only the game's own windows are flashed for it.
  const std::vector<unsigned long> games = context_.windows.gameWindows.Get();
  if (notice.window && flash && std::find(games.begin(), games.end(), notice.window) != games.end())
    flash(notice.window);
  if (withSound) {
    const int fd = OpenSoundFile(notice.soundPath);
    if (fd < 0 || !backend_->PlaySoundFile(fd))
      platform::LogWarning("launcher: the notice's sound file is not played");
  }
  return true;
}

}  // namespace ktn
