// The main window's news list, for a skin that has "tab_labels" and "tab_pages": one tab and
// one page of the last four items per news group.

#include "Launcher/core/launcher_context.h"
#include "Launcher/windows/element_lists.h"
#include "Launcher/windows/main_form.h"
#include "Launcher/windows/news_elements.h"

namespace ktn {

using MainComponents::TabLabel;
using MainComponents::TabPage;

// The list's own Select event is attached here once, while BuildNewsTabs attaches a press handler
// to each new label. Both lead to OnNewsTabEvent.
void MainForm::InitNewsTabs() {
  newsLabels_ = FindControl<ui::ListBox>("tab_labels");
  if (newsLabels_) {
    newsLabels_->AttachEvent(ui::UiEventType::Select, *this,
                             [this](const ui::EventArgs& args) { return OnNewsTabEvent(args); });
  }
  newsPages_ = FindControl<ui::TabBox>("tab_pages");
  BuildNewsTabs();
}

void MainForm::BuildNewsTabs() {
  if (!newsLabels_ || !newsPages_) return;
  ClearNewsTabs();
  const auto& groups = deps_.context.channel.newsTabs;
  for (size_t i = 0; i < groups.size(); ++i) {
    TabLabel* added = newsLabels_->AddAt(BuildElement<TabLabel>(), i);
    added->Init();
    added->SetLabel(groups[i].first);
    added->AttachEvent(ui::UiEventType::ButtonDown, *this,
                       [this](const ui::EventArgs& args) { return OnNewsTabEvent(args); });
    TabPage* pageAdded = newsPages_->AddAt(BuildElement<TabPage>(), i);
    for (const NewsItem& item : groups[i].second) {
      pageAdded->AddNewsItem(deps_.context, item.title, item.date, item.tooltip, item.link);
    }
  }
  if (!groups.empty()) SelectNewsTab(0);
}

// Empties each page of its items before the pages themselves are removed.
void MainForm::ClearNewsTabs() {
  if (!newsLabels_ || !newsPages_) return;
  newsLabels_->RemoveAll();
  for (size_t i = 0; i < newsPages_->GetCount(); ++i) {
    if (auto* page = dynamic_cast<TabPage*>(newsPages_->GetItemAt(i))) page->RemoveAll();
  }
  newsPages_->RemoveAll();
}

// Ignores an index outside the pages. With three groups and index 1, labels 0 and 2 are shown
// unselected, label 1 selected, and page 1 comes to the front.
void MainForm::SelectNewsTab(int index) {
  if (!newsLabels_ || !newsPages_) return;
  if (index < 0 || index >= static_cast<int>(newsPages_->GetCount())) return;
  for (size_t i = 0; i < newsLabels_->GetCount(); ++i) {
    if (auto* label = dynamic_cast<TabLabel*>(newsLabels_->GetItemAt(i))) {
      label->ShowSelected(static_cast<int>(i) == index);
    }
  }
  newsPages_->SelectPage(index);
}

// Two kinds of event arrive here, and handling both for the same label does no more than select
// the same tab again.
bool MainForm::OnNewsTabEvent(const ui::EventArgs& args) {
  if (!newsLabels_) return false;
  ui::Control* label = ListEventElement<TabLabel>(newsLabels_, args);
  if (label) SelectNewsTab(newsLabels_->GetItemIndex(label));
  return false;
}

}  // namespace ktn
