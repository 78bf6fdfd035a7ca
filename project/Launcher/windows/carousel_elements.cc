/*
 * Ties a poster's image control to its link: Init attaches the press handler, which later opens
 * the stored link through the context.
 */
#include "Launcher/windows/carousel_elements.h"

#include "Launcher/core/launcher_context.h"

namespace ktn::MainComponents {

void ScrollPage::Init(LauncherContext& context, const std::string& image, const std::string& link) {
  // Set before the handler is attached, because OnImageButtonDown dereferences it.
  context_ = &context;
  image_ = FindSubControl("bk_image");
  if (image_) {
    image_->AttachEvent(ui::UiEventType::ButtonDown, *this,
                        [this](const ui::EventArgs& args) { return OnImageButtonDown(args); });
    image_->SetBkImage(image);
  }
  link_ = link;
}

void ScrollPage::Clear() {
  if (image_) image_->SetBkImage("");
  link_.clear();
}

bool ScrollPage::OnImageButtonDown(const ui::EventArgs& args) {
  if (image_ && args.sender == image_) context_->OpenLink(link_, true);
  return false;
}

}  // namespace ktn::MainComponents
