// The elements of the poster carousel: a dot per poster in "dot_list" and a page per poster in
// "scroll_pages", each built from its own skin file.
#pragma once

#include <string>

#include "Platform/ui/list_box.h"

namespace ktn {
class LauncherContext;
}

namespace ktn::MainComponents {

// "main/scroll_dot.xml": its inner control "btn_dot" is disabled while the dot is current.
class ScrollDot : public ui::ListContainerElement {
 public:
  inline static const char* const kSkinFile = "main/scroll_dot.xml";
  void Init() { button_ = FindSubControl("btn_dot"); }
  ui::Control* GetButton() const { return button_; }

 private:
  ui::Control* button_ = nullptr;
};

// "main/scroll_page.xml": the poster in "bk_image", which opens the poster's link.
class ScrollPage : public ui::ListContainerElement {
 public:
  inline static const char* const kSkinFile = "main/scroll_page.xml";
  // The link opens through the context, which outlives the page.
  void Init(LauncherContext& context, const std::string& image, const std::string& link);
  // Forgets the poster before the page goes.
  void Clear();

 private:
  bool OnImageButtonDown(const ui::EventArgs& args);

  LauncherContext* context_ = nullptr;
  ui::Control* image_ = nullptr;
  std::string link_;
};

}  // namespace ktn::MainComponents
