/*
 * Opens a small progress popup near the main window's lower right, above a given anchor, and lets
 * its texts be updated afterwards. ShowAt finds the main window, creates the popup, ties it to
 * that owner's end, places it and only then shows it. The texts are plain strings made by the
 * caller.
 */
#include "Launcher/windows/predlc_popup_form.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "Platform/ui/dpi.h"
#include "Platform/ui/label.h"

namespace ktn {
namespace {

// Takes the first listed window of this class that is not closing, so a popup is never hung on a
// window about to go.
ui::Window* FindMainWindow() {
  for (ui::Window* window : ui::GetWindowList()) {
    if (window->GetClassName() == "Launcher" && !window->IsClosing()) return window;
  }
  return nullptr;
}

// The monitor that shows the window; empty for a headless one.
ui::UiRect ScreenOf(ui::Window* window) {
  GtkWidget* native = window->GetNativeWindow();
  GdkWindow* gdk = native ? gtk_widget_get_window(native) : nullptr;
  // A GTK widget has no GdkWindow until it is realized; the empty result makes PlacePreDlcPopup
  // skip the screen limits.
  if (!gdk) return {};
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor) return {};
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // GDK gives a position and a size, while the rectangle here holds edges: x 1920 with width 1920
  // becomes left 1920, right 3840.
  return {area.x, area.y, area.x + area.width, area.y + area.height};
}

void SetLabel(ui::Label* label, const std::string& text) {
  if (label) label->SetText(text);
}

}  // namespace

// Sets the popup's right edge one margin inside the main window and its bottom one margin above
// the anchor, whose top is relative to that window. With the window's right at 1600 and top at
// 100, anchor top 500, popup 300 by 120 and margin 10, the result is x 1290, y 470. A screen
// ending at 1440 pulls x back to 1140.
ui::UiPoint PlacePreDlcPopup(const ui::UiRect& mainWindow, const ui::UiRect& anchor,
                             ui::UiSize popup, int margin, const ui::UiRect& screen) {
  int x = std::max(0, mainWindow.right - popup.cx - margin);
  int y = std::max(0, mainWindow.top + anchor.top - margin - popup.cy);
  if (!screen.IsEmpty()) {
    // The left and top edges win over the right and bottom ones, so a popup larger than the screen
    // still shows its upper left corner.
    x = std::max({0, screen.left, std::min(x, screen.right - popup.cx)});
    y = std::max({0, screen.top, std::min(y, screen.bottom - popup.cy)});
  }
  return {x, y};
}

PreDlcPopupForm* PreDlcPopupForm::ShowAt(const ui::UiRect& anchor, const std::string& sizeText,
                                         const std::string& timeText,
                                         const std::string& speedText) {
  ui::Window* main = FindMainWindow();
  // Null tells the caller that there is no popup, here or after a failed creation below.
  if (!main) return nullptr;
  auto* popup = new PreDlcPopupForm;
  const std::string className = popup->GetWindowClassName();
  // From here on the kit owns the popup, whether it was made or not.
  const bool created = main->IsNative() ? popup->CreatePopup(main, className, true)
                                        : popup->CreateHeadless(main, className);
  // The popup must not be deleted here, as the kit already owns it.
  if (!created) return nullptr;
  // The raw pointer is captured because the watch is the popup's own: its destructor stops it, so
  // the callback cannot run for a destroyed popup.
  popup->ownerWatch_.Start(main, [popup] { popup->Close(); });
  // The main window's place is in screen pixels; the skin's lengths are scaled to them.
  const ui::UiSize size = popup->GetInitSize();
  const ui::UiPoint at =
      PlacePreDlcPopup(main->GetWindowRect(),
                       {ui::ScaleByDpi(anchor.left), ui::ScaleByDpi(anchor.top),
                        ui::ScaleByDpi(anchor.right), ui::ScaleByDpi(anchor.bottom)},
                       {ui::ScaleByDpi(size.cx), ui::ScaleByDpi(size.cy)},
                       ui::ScaleByDpi(kPreDlcPopupMargin), ScreenOf(main));
  popup->MoveWindow(at.x, at.y);
  popup->ShowWindow(true, false);
  // Set after creation, since InitWindow writes its zero texts and would replace anything given
  // earlier.
  popup->SetSizeText(sizeText);
  popup->SetTimeAndSpeed(timeText, speedText);
  return popup;
}

void PreDlcPopupForm::InitWindow() {
  sizeLabel_ = FindControl<ui::Label>("text_dlc_size");
  timeLabel_ = FindControl<ui::Label>("text_dlc_time");
  speedLabel_ = FindControl<ui::Label>("text_dlc_speed");
  SetSizeText("(0.00GB/0.00GB)");
  SetTimeAndSpeed("00:00:00", "0.00MB/S");
}

void PreDlcPopupForm::SetSizeText(const std::string& text) {
  SetLabel(sizeLabel_, text);
}

void PreDlcPopupForm::SetTimeAndSpeed(const std::string& timeText, const std::string& speedText) {
  SetLabel(timeLabel_, timeText);
  SetLabel(speedLabel_, speedText);
}

}  // namespace ktn
