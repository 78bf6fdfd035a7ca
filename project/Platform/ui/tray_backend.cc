#include "Platform/ui/tray_backend.h"

#include <canberra-gtk.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <cstdint>

#include "Platform/ui/skin_resources.h"

namespace ui {
namespace {

// GtkStatusIcon is GTK 3's only way onto the X11 system tray (the XEmbed tray protocol); it
// is marked deprecated because GTK 4 drops it, so its calls are fenced off here.
class GtkTrayBackend : public TrayBackend {
 public:
  explicit GtkTrayBackend(std::string name) : name_(std::move(name)) {}
  ~GtkTrayBackend() override {
    Remove();
    if (menu_) gtk_widget_destroy(menu_);
  }

  // Replaces any earlier icon. The old one is removed before the image is decoded, so bytes that
  // are no image leave the tray without an icon.
  bool Create(const std::string& iconPng, const std::string& tooltip) override {
    Remove();
    ImagePtr pixbuf = DecodeImage(iconPng);
    if (!pixbuf) return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf.get());
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    gtk_status_icon_set_title(icon_, name_.c_str());
    gtk_status_icon_set_visible(icon_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&GtkTrayBackend::OnPress), this);
    return true;
  }

  void Remove() override {
    if (!icon_) return;
    // Disconnecting comes before the release, since others may still hold the icon and a later
    // press would call into this object.
    g_signal_handlers_disconnect_by_data(icon_, this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon_);
    icon_ = nullptr;
  }

  bool IsCreated() const override { return icon_ != nullptr; }

  void SetTooltip(const std::string& tooltip) override {
    // Without an icon the text is not remembered; the next Create brings its own tooltip.
    if (!icon_) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void SetCallbacks(std::function<void()> onDoubleClick,
                    std::function<void()> onRightClick) override {
    doubleClick_ = std::move(onDoubleClick);
    rightClick_ = std::move(onRightClick);
  }

  void ShowMenu(const std::vector<TrayMenuItem>& items,
                std::function<void(int id)> chosen) override {
    // The last menu is destroyed only here or in the destructor, not when it closes, so it is
    // still there when an entry reports its choice.
    if (menu_) gtk_widget_destroy(menu_);
    menu_ = gtk_menu_new();
    chosen_ = std::move(chosen);
    for (const TrayMenuItem& item : items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      // The id travels inside the pointer itself, with nothing to allocate. Id 0 is stored as null
      // and reads back as 0.
      g_object_set_data(G_OBJECT(entry), "ktn-id", GINT_TO_POINTER(item.id));
      g_signal_connect(entry, "activate", G_CALLBACK(&GtkTrayBackend::OnActivate), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(menu_);
    // From a click the menu opens at the pointer; from elsewhere (a posted message) it opens
    // above the pointer's place on the screen, its bottom edge there.
    if (GdkEvent* event = gtk_get_current_event()) {
      gtk_menu_popup_at_pointer(GTK_MENU(menu_), event);
      // GTK hands out a copy of the current event, which the caller has to free.
      gdk_event_free(event);
      return;
    }
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkRectangle at{x, y, 1, 1};
    // The menu's bottom left corner is anchored to the top left of a one-pixel rectangle at the
    // pointer. With the pointer at y = 1060, a menu 200 high covers 860 to 1060.
    gtk_menu_popup_at_rect(GTK_MENU(menu_), gdk_get_default_root_window(), &at,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_SOUTH_WEST, nullptr);
  }

  bool ShowBalloon(const std::string& title, const std::string& text, bool silent) override {
    // The notification library is started by the first balloon, under the application's name, and
    // later calls reuse it.
    if (!notify_is_initted() && !notify_init(name_.c_str())) return false;
    // Notification services read the body as markup; the text is shown as it is written.
    gchar* body = g_markup_escape_text(text.c_str(), -1);
    NotifyNotification* n = notify_notification_new(title.c_str(), body, nullptr);
    g_free(body);
    notify_notification_set_timeout(n, NOTIFY_EXPIRES_DEFAULT);
    if (silent) notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    GError* error = nullptr;
    bool ok = notify_notification_show(n, &error);
    if (error) g_error_free(error);
    // Releases only the local object; the balloon itself is shown by the desktop's notification
    // service and stays up.
    g_object_unref(n);
    return ok;
  }

  // Takes over the descriptor whatever the result: it is closed below when the sound does not
  // start, otherwise by OnSoundDone. The caller must not close it again.
  bool PlaySoundFile(int fd) override {
    ca_context* context = ca_gtk_context_get();
    ca_proplist* properties = nullptr;
    // The player opens the file the program opened, never whatever the path names by then.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Without a context the list is never created, and the success test below skips both its use
    // and its release.
    int result = context ? ca_proplist_create(&properties) : CA_ERROR_NOTAVAILABLE;
    if (result == CA_SUCCESS) {
      ca_proplist_sets(properties, CA_PROP_MEDIA_FILENAME, path.c_str());
      result = ca_context_play_full(context, 0, properties, &GtkTrayBackend::OnSoundDone,
                                    reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
      ca_proplist_destroy(properties);
    }
    // The end of the sound is told only for a sound that started.
    if (result != CA_SUCCESS) close(fd);
    return result == CA_SUCCESS;
  }

  // Null until ShowMenu has run; the backend keeps ownership.
  GtkWidget* menu() const { return menu_; }

 private:
  static gboolean OnPress(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
    auto* tray = static_cast<GtkTrayBackend*>(self);
    if (e->button == 1 && e->type == GDK_2BUTTON_PRESS && tray->doubleClick_) {
      tray->doubleClick_();
    } else if (e->button == 3 && e->type == GDK_BUTTON_PRESS && tray->rightClick_) {
      tray->rightClick_();
    }
    return TRUE;
  }

  // On the player's own thread.
  static void OnSoundDone(ca_context*, uint32_t, int, void* fd) {
    // Uses nothing but the descriptor, because it runs beside the main thread and the backend may
    // already be destroyed.
    close(static_cast<int>(reinterpret_cast<intptr_t>(fd)));
  }

  static void OnActivate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<GtkTrayBackend*>(self);
    int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "ktn-id"));
    if (tray->chosen_) tray->chosen_(id);
  }

  std::string name_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void()> doubleClick_;
  std::function<void()> rightClick_;
  std::function<void(int)> chosen_;
};

}  // namespace

std::unique_ptr<TrayBackend> CreateGtkTrayBackend(const std::string& applicationName) {
  return std::make_unique<GtkTrayBackend>(applicationName);
}

}  // namespace ui
