// The elements of the news list: a label per group in "tab_labels" and a page per group in
// "tab_pages" with the group's last four items, each built from its own skin file.
#pragma once

#include <string>

#include "Platform/ui/list_box.h"

namespace ui {
class Label;
}

namespace ktn {
class LauncherContext;
}

namespace ktn::MainComponents {

// "main/tab_label.xml": the group's name in "tab_name", underlined by "tab_line" while
// selected.
class TabLabel : public ui::ListContainerElement {
 public:
  inline static const char* const kSkinFile = "main/tab_label.xml";
  void Init();
  void SetLabel(const std::string& name);
  // The look of the selected tab: its name in the disabled colour, the line faded in.
  void ShowSelected(bool selected);
  // The kit's pointer state of the element itself stays as it is.
  using ui::ListContainerElement::OnMouseEnter;
  using ui::ListContainerElement::OnMouseLeave;

 private:
  bool OnMouseEnter(const ui::EventArgs& args);
  bool OnMouseLeave(const ui::EventArgs& args);

  ui::Label* name_ = nullptr;
  ui::Control* line_ = nullptr;
};

// "main/tab_page.xml": a column of news items.
class TabPage : public ui::ListBox {
 public:
  inline static const char* const kSkinFile = "main/tab_page.xml";
  static constexpr size_t kMaxItems = 4;

  // Adds the item at the end; the page keeps the last kMaxItems.
  // Its link opens through the context, which outlives the page.
  void AddNewsItem(LauncherContext& context, const std::string& title, const std::string& date,
                   const std::string& tooltip, const std::string& link);

  // "main/news_item.xml": the title in "news_content", which opens the item's link, and the
  // date in "news_date".
  class NewsItem : public ui::ListContainerElement {
   public:
    inline static const char* const kSkinFile = "main/news_item.xml";
    void Init(LauncherContext& context, const std::string& link);
    ui::Label* GetContent() const { return content_; }
    ui::Label* GetDate() const { return date_; }

   private:
    bool OnContentButtonDown(const ui::EventArgs& args);

    LauncherContext* context_ = nullptr;
    ui::Label* content_ = nullptr;
    ui::Label* date_ = nullptr;
    std::string link_;
  };
};

}  // namespace ktn::MainComponents
