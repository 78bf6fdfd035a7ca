#include "Platform/ui/window_impl_base.h"

#include "Platform/ui/skin_builder.h"

namespace ui {

WindowImplBase::WindowImplBase() = default;
WindowImplBase::~WindowImplBase() = default;

void WindowImplBase::Close(int code) {
  Window::Close(code);
}

bool WindowImplBase::OnSysCommand(int command) {
  return Window::OnSysCommand(command);
}

bool WindowImplBase::OnKeyDown(int key, unsigned modifiers) {
  return Window::OnKeyDown(key, modifiers);
}

Control* WindowImplBase::CreateControl(const std::string&) {
  return nullptr;
}

bool WindowImplBase::OnCreate() {
  skin_folder_ = GetSkinFolder();
  SkinBuilder builder([this](const std::string& cls) -> Control* {
    if (Control* c = CreateControl(cls)) return c;
    const CreateControlCallback& global = SkinResourceManager::GetCreateControlCallback();
    return global ? global(cls) : nullptr;
  });
  Box* root =
      builder.BuildWindow(SkinResourceManager::GetSkinFilePath(skin_folder_, GetSkinFile()), this);
  if (!root) return false;
  AttachRoot(root);
  // The minimise button is the kit's own.
  root->AttachClick(ToWeakCallback([this](const EventArgs& args) {
    if (args.sender && args.sender->GetName() == "minbtn") Minimize();
    return true;
  }));
  InitWindow();
  return true;
}

}  // namespace ui
