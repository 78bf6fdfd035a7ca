/*
 * Shows the folder chooser over one window and turns its answer into a single callback. The opener
 * is locked once the chooser is up and released before the caller hears the answer, and a folder
 * that fails the name check arrives as a cancel.
 */
#include "Launcher/windows/folder_dialog.h"

#include <glib.h>

#include <utility>

#include "Launcher/core/language_table.h"
#include "Platform/base/log.h"

namespace ktn {

bool IsUsableFolderName(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // With an explicit length, g_utf8_validate also refuses embedded NUL bytes, so the loop below,
  // which stops at the first NUL, sees the whole name.
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return false;
  for (const char* p = path.c_str(); *p; p = g_utf8_next_char(p)) {
    if (g_unichar_iscntrl(g_utf8_get_char(p))) return false;
  }
  return true;
}

bool FolderDialog::Open(ui::Window* opener, const std::string& startFolder,
                        FolderChosenCallback done) {
  const std::string title = GetLanguageTable().GetStringUtf8("STRING_SELECT_PATH");
  // The chooser's answer never outlives this object, so it may use it.
  const bool shown = chooser_.Show(
      opener, title, startFolder, [this, done = std::move(done)](bool ok, const std::string& path) {
        openerLock_.Release();
        if (ok && !IsUsableFolderName(path)) {
          platform::LogWarning(
              "launcher: the chosen folder is refused: its name is not valid UTF-8 or "
              "holds a control character");
          ok = false;
        }
        if (done) done(ok, ok ? path : std::string());
      });
  if (shown) openerLock_.Acquire(opener);
  return shown;
}

}  // namespace ktn
