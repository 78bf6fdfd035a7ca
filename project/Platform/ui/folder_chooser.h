// GTK's folder chooser, shown without blocking the main loop; the answer is posted to the
// main loop once the user has decided.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct _GtkWidget;

namespace ui {

class Window;

using FolderChosenCallback = std::function<void(bool ok, const std::string& path)>;

class FolderChooser {
 public:
  FolderChooser() = default;
  ~FolderChooser();
  FolderChooser(const FolderChooser&) = delete;
  FolderChooser& operator=(const FolderChooser&) = delete;

  // Opens the chooser over the owner (which may be null); false when one is open already or
  // there is no display. The callback runs later from the main loop, once; not at all when
  // this object goes first.
  bool Show(Window* owner, const std::string& title, const std::string& initialFolder,
            FolderChosenCallback done);
  bool IsOpen() const { return dialog_ != nullptr; }
  // The dialog while it is open (tests answer it).
  _GtkWidget* dialog() const { return dialog_; }

 private:
  static void OnResponse(_GtkWidget* dialog, int response, void* self);

  _GtkWidget* dialog_ = nullptr;
  FolderChosenCallback done_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
