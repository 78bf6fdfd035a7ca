// The hover panel over the pre-download area: what a pre-download is, its size, remaining
// time and speed. It opens beside the area on the screen, never takes the focus and never
// disables the main window; the download page opens and closes it and writes its values.
#pragma once

#include <string>

#include "Launcher/windows/owner_lock.h"
#include "Platform/ui/window_impl_base.h"

namespace ui {
class Label;
}

namespace ktn {

// The popup's margin from the main window's right edge and from the pre-download area.
inline constexpr int kPreDlcPopupMargin = 5;

// Where the popup goes: margin px above the anchor (the pre-download area in the main
// window's client coordinates) and margin px inside the main window's right edge; never
// left of or above 0, and inside the screen when its rectangle is given (not empty).
ui::UiPoint PlacePreDlcPopup(const ui::UiRect& mainWindow, const ui::UiRect& anchor,
                             ui::UiSize popup, int margin, const ui::UiRect& screen);

class PreDlcPopupForm : public ui::WindowImplBase {
 public:
  // Creates, places and shows a popup over the main window (the kit window of class
  // "Launcher") with the three texts; null when there is no main window or the popup could
  // not be made. The kit owns the popup; it ends with Close or with the main window.
  static PreDlcPopupForm* ShowAt(const ui::UiRect& anchor, const std::string& sizeText,
                                 const std::string& timeText, const std::string& speedText);

  void SetSizeText(const std::string& text);
  void SetTimeAndSpeed(const std::string& timeText, const std::string& speedText);

  std::string GetWindowClassName() const override { return "PreDlcPopupForm"; }
  std::string GetSkinFolder() override { return "predlc"; }
  std::string GetSkinFile() override { return "popup_skin.xml"; }
  void InitWindow() override;

 private:
  PreDlcPopupForm() = default;

  ui::Label* sizeLabel_ = nullptr;
  ui::Label* timeLabel_ = nullptr;
  ui::Label* speedLabel_ = nullptr;
  OwnerEndWatch ownerWatch_;
};

}  // namespace ktn
