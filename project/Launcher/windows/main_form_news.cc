// The main window's news list, for a skin that has "tab_labels" and "tab_pages": one tab and
// one page of the last four items per news group.
#include <memory>

#include "Launcher/core/launcher_context.h"
#include "Launcher/windows/main_form.h"
#include "Launcher/windows/news_elements.h"

namespace ktn {

using MainComponents::TabLabel;
using MainComponents::TabPage;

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
  const auto& groups = GetLauncherContext().newsTabs;
  for (size_t i = 0; i < groups.size(); ++i) {
    auto label = std::make_unique<TabLabel>();
    ui::SkinResourceManager::FillBoxFromXmlCached(label.get(), TabLabel::kSkinFile);
    TabLabel* added = newsLabels_->AddAt(std::move(label), i);
    added->Init();
    added->SetLabel(groups[i].first);
    added->AttachEvent(ui::UiEventType::ButtonDown, *this,
                       [this](const ui::EventArgs& args) { return OnNewsTabEvent(args); });
    auto page = std::make_unique<TabPage>();
    ui::SkinResourceManager::FillBoxFromXmlCached(page.get(), TabPage::kSkinFile);
    TabPage* pageAdded = newsPages_->AddAt(std::move(page), i);
    for (const NewsItem& item : groups[i].second) {
      pageAdded->AddNewsItem(item.title, item.date, item.tooltip, item.link);
    }
  }
  if (!groups.empty()) SelectNewsTab(0);
}

void MainForm::ClearNewsTabs() {
  if (!newsLabels_ || !newsPages_) return;
  newsLabels_->RemoveAll();
  for (size_t i = 0; i < newsPages_->GetCount(); ++i) {
    if (auto* page = dynamic_cast<TabPage*>(newsPages_->GetItemAt(i))) page->RemoveAll();
  }
  newsPages_->RemoveAll();
}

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

bool MainForm::OnNewsTabEvent(const ui::EventArgs& args) {
  if (!newsLabels_) return false;
  ui::Control* label = nullptr;
  if (args.type == ui::UiEventType::Select && args.sender == newsLabels_) {
    label = newsLabels_->GetItemAt(static_cast<size_t>(newsLabels_->GetCurSel()));
  } else if (args.type == ui::UiEventType::ButtonDown) {
    for (ui::Control* c = args.sender; c && c != newsLabels_; c = c->GetParent()) {
      if (dynamic_cast<TabLabel*>(c)) label = c;
    }
  }
  if (label) SelectNewsTab(newsLabels_->GetItemIndex(label));
  return false;
}

}  // namespace ktn
