// The launcher's folder chooser: the kit's chooser over the window that opened it, titled
// with "STRING_SELECT_PATH". Main keeps running while it is open; the opener takes no input
// meanwhile, and the answer arrives later on Main. The chooser ends with this object, so an
// opener that holds it never hears from a chooser after it went.
#pragma once

#include <functional>
#include <string>

#include "Launcher/windows/owner_lock.h"
#include "Platform/ui/folder_chooser.h"

namespace ktn {

// ok with the chosen folder, or false with an empty path.
using FolderChosenCallback = std::function<void(bool ok, const std::string& path)>;

// Whether a folder the chooser gave may become the game folder: a non-empty absolute path in
// valid UTF-8 without control characters (it goes into "EnvConfig.json" and onto the
// screen).
bool IsUsableFolderName(const std::string& path);

class FolderDialog {
 public:
  FolderDialog() = default;
  FolderDialog(const FolderDialog&) = delete;
  FolderDialog& operator=(const FolderDialog&) = delete;

  // Opens in startFolder (a chooser without one would open on an empty list of recent
  // files). False when a chooser is open already or none can be shown. An empty or unusable
  // answer arrives as a cancel.
  bool Open(ui::Window* opener, const std::string& startFolder, FolderChosenCallback done);
  bool IsOpen() const { return chooser_.IsOpen(); }
  // The chooser's own dialog while it is open (tests answer it).
  _GtkWidget* NativeDialog() const { return chooser_.dialog(); }

 private:
  OwnerLock openerLock_;
  ui::FolderChooser chooser_;
};

}  // namespace ktn
