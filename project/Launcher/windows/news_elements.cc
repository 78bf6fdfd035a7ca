/*
 * Gives the news tabs their selected and hover looks and fills the pages with clickable items.
 * Elements find their labels by name in Init, which has to run before their other methods can show
 * anything; a label missing from the skin is skipped. Each item keeps its own link and the context
 * that opens it.
 */
#include "Launcher/windows/news_elements.h"

#include "Launcher/core/launcher_context.h"
#include "Launcher/windows/element_lists.h"
#include "Platform/ui/label.h"

namespace ktn::MainComponents {

void TabLabel::Init() {
  name_ = FindSubControl<ui::Label>("tab_name");
  line_ = FindSubControl("tab_line");
  AttachEvent(ui::UiEventType::MouseEnter, *this,
              [this](const ui::EventArgs& args) { return OnMouseEnter(args); });
  AttachEvent(ui::UiEventType::MouseLeave, *this,
              [this](const ui::EventArgs& args) { return OnMouseLeave(args); });
}

void TabLabel::SetLabel(const std::string& name) {
  if (name_) name_->SetText(name);
}

void TabLabel::ShowSelected(bool selected) {
  SetSelected(selected, false);
  if (name_) name_->SetEnabled(!selected);
  if (line_) line_->SetVisibleAnimated(selected);
}

bool TabLabel::OnMouseEnter(const ui::EventArgs&) {
  if (name_) name_->SetState(ui::ControlState::Hot);
  return false;
}

bool TabLabel::OnMouseLeave(const ui::EventArgs&) {
  // A selected tab is left alone, so the pointer's departure does not undo the look given by
  // ShowSelected.
  if (name_ && !IsSelected()) name_->SetState(ui::ControlState::Normal);
  return false;
}

// Appends first and trims afterwards from the front: a fifth item makes the count 5, and the one
// at index 0, the earliest added, is removed.
void TabPage::AddNewsItem(LauncherContext& context, const std::string& title,
                          const std::string& date, const std::string& tooltip,
                          const std::string& link) {
  NewsItem* added = Add(BuildElement<NewsItem>());
  // Must precede the two getters below, which return null until Init has found the labels.
  added->Init(context, link);
  if (ui::Label* content = added->GetContent()) {
    content->SetText(title);
    content->SetToolTipText(tooltip);
  }
  if (ui::Label* dateLabel = added->GetDate()) dateLabel->SetText(date);
  while (GetCount() > kMaxItems) RemoveAt(0);
}

void TabPage::NewsItem::Init(LauncherContext& context, const std::string& link) {
  context_ = &context;
  content_ = FindSubControl<ui::Label>("news_content");
  date_ = FindSubControl<ui::Label>("news_date");
  link_ = link;
  if (content_) {
    content_->AttachEvent(ui::UiEventType::ButtonDown, *this,
                          [this](const ui::EventArgs& args) { return OnContentButtonDown(args); });
  }
}

bool TabPage::NewsItem::OnContentButtonDown(const ui::EventArgs& args) {
  // Only a press sent by the title label itself opens the link.
  if (!content_ || args.sender != content_) return true;
  context_->OpenLink(link_, true);
  return false;
}

}  // namespace ktn::MainComponents
