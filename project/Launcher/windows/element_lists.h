// The lists of elements that the main window rebuilds from data (carousel dots and pages,
// news tabs, pages and items): building an element from its own skin file, and which element
// an event of a list is about.
#pragma once

#include <memory>

#include "Platform/ui/list_box.h"

namespace ktn {

// An element built from its class's skin file (T::kSkinFile) through the cached builder,
// since these lists are rebuilt on every relayout and refresh.
template <typename T>
std::unique_ptr<T> BuildElement() {
  auto element = std::make_unique<T>();
  ui::SkinResources().FillBoxFromXmlCached(element.get(), T::kSkinFile);
  return element;
}

// A selection event of the list is about its selected item; a press is about the element of
// type T it fell in (the press may come from a control inside the element). Null otherwise.
template <typename T>
ui::Control* ListEventElement(const ui::ListBox* list, const ui::EventArgs& args) {
  if (args.type == ui::UiEventType::Select && args.sender == list) {
    return list->GetItemAt(static_cast<size_t>(list->GetCurSel()));
  }
  if (args.type != ui::UiEventType::ButtonDown) return nullptr;
  for (ui::Control* c = args.sender; c && c != list; c = c->GetParent()) {
    if (dynamic_cast<T*>(c)) return c;
  }
  return nullptr;
}

}  // namespace ktn
