// The main window's poster carousel, for a skin that has "scroll_pages" and "dot_list": one
// page and one dot per poster, moved on every 2 s unless the user just moved it.

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/windows/carousel_elements.h"
#include "Launcher/windows/element_lists.h"
#include "Launcher/windows/main_form.h"

namespace ktn {

namespace {

using MainComponents::ScrollDot;
using MainComponents::ScrollPage;

// In microseconds.
constexpr int64_t kCarouselTickUs = 2000000;
// Ticks that only count down after the user moved the carousel.
constexpr int kCarouselPauseTicks = 3;

// Arrows and dot buttons are optional in a skin, so callers need not test for them.
void EnableIfPresent(ui::Control* control, bool enabled) {
  if (control) control->SetEnabled(enabled);
}

}  // namespace

void MainForm::InitCarousel() {
  carouselPages_ = FindControl<ui::ListBox>("scroll_pages");
  if (carouselPages_) {
    // The strip moves only when the program moves it.
    carouselPages_->SetScrollBarVisible(false);
    carouselPages_->SetKeyboardEnabled(false);
  }
  carouselDots_ = FindControl<ui::ListBox>("dot_list");
  if (carouselDots_) {
    // One handler serves both events, because a press on a dot's inner button may not arrive as a
    // selection of the list.
    auto handler = [this](const ui::EventArgs& args) { return OnCarouselDotEvent(args); };
    carouselDots_->AttachEvent(ui::UiEventType::Select, *this, handler);
    carouselDots_->AttachEvent(ui::UiEventType::ButtonDown, *this, handler);
  }
  carouselLeft_ = FindControl("btn_scroll_left");
  if (carouselLeft_) {
    carouselLeft_->AttachEvent(ui::UiEventType::Click, *this,
                               [this](const ui::EventArgs& args) { return OnCarouselPrev(args); });
  }
  carouselRight_ = FindControl("btn_scroll_right");
  if (carouselRight_) {
    carouselRight_->AttachEvent(ui::UiEventType::Click, *this,
                                [this](const ui::EventArgs& args) { return OnCarouselNext(args); });
  }
  carouselIndex_ = -1;
  *carouselPause_ = -1;
  // The task keeps its own share of the pause counter and reaches the window only through the weak
  // callback, so a tick running on Misc while the window goes away does not use the form's memory.
  platform::PostRepeatedTask(
      static_cast<int>(ThreadId::Misc), GetWeakFlag(),
      [pause = carouselPause_, advance = ToWeakCallback([this] { ShowNextCarouselPage(); })] {
        OnCarouselTick(*pause, advance);
      },
      kCarouselTickUs);
  BuildCarousel();
}

void MainForm::OnCarouselTick(std::atomic<int>& pause, const std::function<void()>& advance) {
  // Below zero means free running. After a manual move sets 3, four ticks take it through 2, 1 and
  // 0 to -1, and the fifth advances: about 8 to 10 s after the move, depending on when the first
  // tick falls. Controls belong to Main, so the page change is posted there.
  if (pause < 0) {
    PostTask(ThreadId::Main, advance);
  } else {
    --pause;
  }
}

void MainForm::ShowNextCarouselPage() {
  if (!carouselDots_ || !carouselPages_) return;
  const int count = static_cast<int>(carouselPages_->GetCount());
  // Wraps around: with 5 pages, index 4 gives 5 % 5 = 0. The starting index -1 also gives 0.
  if (count > 0) ShowCarouselPage((carouselIndex_ + 1) % count, true);
}

bool MainForm::OnCarouselNext(const ui::EventArgs&) {
  if (!carouselDots_) return true;
  const int index = carouselDots_->GetCurSel();
  // Unlike the timer, the arrows stop at the ends. A click that moves nothing leaves the pause as
  // it was.
  if (index < static_cast<int>(carouselDots_->GetCount()) - 1) {
    ShowCarouselPage(index + 1, true);
    *carouselPause_ = kCarouselPauseTicks;
  }
  return true;
}

bool MainForm::OnCarouselPrev(const ui::EventArgs&) {
  if (!carouselDots_) return true;
  const int index = carouselDots_->GetCurSel();
  if (index > 0) {
    ShowCarouselPage(index - 1, true);
    *carouselPause_ = kCarouselPauseTicks;
  }
  return true;
}

bool MainForm::OnCarouselDotEvent(const ui::EventArgs& args) {
  if (!carouselDots_ || !carouselPages_) return false;
  // A press may fall on the dot's inner button.
  ui::Control* dot = ListEventElement<ScrollDot>(carouselDots_, args);
  if (!dot) return false;
  ShowCarouselPage(carouselDots_->GetItemIndex(dot), true);
  *carouselPause_ = kCarouselPauseTicks;
  return false;
}

// The single place that changes the page, used by timer, arrows, dots and rebuild, so that dots,
// strip, arrows and carouselIndex_ agree. An index outside the dots is ignored and changes
// nothing.
void MainForm::ShowCarouselPage(int index, bool animate) {
  if (!carouselDots_ || !carouselPages_) return;
  const int count = static_cast<int>(carouselDots_->GetCount());
  if (index < 0 || index >= count) return;
  carouselDots_->SelectItem(index, false, false);
  for (int i = 0; i < count; ++i) {
    auto* dot = dynamic_cast<ScrollDot*>(carouselDots_->GetItemAt(static_cast<size_t>(i)));
    if (!dot) continue;
    dot->SetSelected(i == index, false);
    // The skin's disabled image is the filled dot.
    EnableIfPresent(dot->GetButton(), i != index);
  }
  // The kit scrolls by distance, so the target is compared with the present position. With a unit
  // of 800, going from page 1 to page 2 moves right by 1600 - 800 = 800; wrapping from page 4 to
  // page 0 moves left by 3200.
  const int target = index * carouselPages_->GetHorScrollUnit();
  const int position = carouselPages_->GetScrollPos().cx;
  if (position < target) {
    carouselPages_->LineRight(target - position, animate);
  } else {
    carouselPages_->LineLeft(position - target, animate);
  }
  carouselIndex_ = index;
  // With 3 pages, page 0 enables only the right arrow, page 1 both, page 2 only the left. A single
  // page disables both.
  EnableIfPresent(carouselLeft_, count > 1 && index > 0);
  EnableIfPresent(carouselRight_, count > 1 && index < count - 1);
}

void MainForm::BuildCarousel() {
  if (!carouselDots_ || !carouselPages_) return;
  ClearCarousel();
  const auto& posters = deps_.context.channel.carouselPosters;
  for (size_t i = 0; i < posters.size(); ++i) {
    carouselDots_->AddAt(BuildElement<ScrollDot>(), i)->Init();
    carouselPages_->AddAt(BuildElement<ScrollPage>(), i)
        ->Init(deps_.context, posters[i].first, posters[i].second);
  }
  for (ui::Control* button : {carouselLeft_, carouselRight_}) {
    if (button) button->SetVisibleAnimated(!posters.empty());
  }
  if (!posters.empty()) ShowCarouselPage(0, false);
}

void MainForm::ClearCarousel() {
  if (!carouselDots_ || !carouselPages_) return;
  carouselDots_->RemoveAll();
  for (size_t i = 0; i < carouselPages_->GetCount(); ++i) {
    // Pages are cleared while they still exist; RemoveAll below takes them out of the list. The
    // resets after it also drop a pause left from a manual move.
    if (auto* page = dynamic_cast<ScrollPage*>(carouselPages_->GetItemAt(i))) page->Clear();
  }
  carouselPages_->RemoveAll();
  carouselIndex_ = -1;
  *carouselPause_ = -1;
}

}  // namespace ktn
