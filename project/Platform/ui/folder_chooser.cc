/*
 * Runs one folder dialog at a time and turns its response into one posted answer. Show builds the
 * dialog and keeps the callback; OnResponse reads the choice, takes the dialog down and queues the
 * callback on the main loop. The callback therefore runs when the dialog is already gone, and may
 * call Show again.
 */
#include "Platform/ui/folder_chooser.h"

#include <gtk/gtk.h>

#include <memory>

#include "Platform/ui/window.h"

namespace ui {

FolderChooser::~FolderChooser() {
  // Expires the weak pointer held by an answer still in the queue, which then drops its callback.
  alive_.reset();
  if (dialog_) {
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_widget_destroy(dialog_);
  }
}

bool FolderChooser::Show(Window* owner, const std::string& title, const std::string& initialFolder,
                         FolderChosenCallback done) {
  if (dialog_ || !gdk_display_get_default()) return false;
  GtkWindow* parent =
      owner && owner->GetNativeWindow() ? GTK_WINDOW(owner->GetNativeWindow()) : nullptr;
  dialog_ = gtk_file_chooser_dialog_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog_), TRUE);
  if (!initialFolder.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog_), initialFolder.c_str());
  }
  done_ = std::move(done);
  g_signal_connect(dialog_, "response", G_CALLBACK(&FolderChooser::OnResponse), this);
  gtk_widget_show(dialog_);
  return true;
}

void FolderChooser::OnResponse(GtkWidget* dialog, int response, void* self) {
  auto* chooser = static_cast<FolderChooser*>(self);
  bool ok = response == GTK_RESPONSE_ACCEPT;
  std::string path;
  if (ok) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) {
      path = name;
      g_free(name);
    }
    // An accepted dialog that yields no local path is reported as a cancel.
    ok = !path.empty();
  }
  g_signal_handlers_disconnect_by_data(dialog, chooser);
  // Cleared before the answer is queued, so IsOpen is false and Show works again by the time the
  // callback runs.
  chooser->dialog_ = nullptr;
  gtk_widget_destroy(dialog);
  struct Answer {
    std::weak_ptr<bool> alive;
    FolderChosenCallback done;
    bool ok;
    std::string path;
  };
  auto* answer = new Answer{chooser->alive_, std::move(chooser->done_), ok, path};
  // A moved-from std::function has no specified content, so it is emptied explicitly.
  chooser->done_ = nullptr;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        if (!a->alive.expired() && a->done) a->done(a->ok, a->path);
        return G_SOURCE_REMOVE;
      },
      answer, [](gpointer data) { delete static_cast<Answer*>(data); });
}

}  // namespace ui
