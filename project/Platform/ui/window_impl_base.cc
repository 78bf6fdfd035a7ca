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

std::unique_ptr<Control> WindowImplBase::CreateControl(const std::string&) {
  return nullptr;
}

bool WindowImplBase::OnCreate() {
  skinFolder_ = GetSkinFolder();
  SkinBuilder builder([this](const std::string& cls) {
    if (std::unique_ptr<Control> c = CreateControl(cls)) return c;
    const CreateControlCallback& global = SkinResources().GetCreateControlCallback();
    return global ? global(cls) : nullptr;
  });
  std::unique_ptr<Box> root =
      builder.BuildWindow(SkinResources().GetSkinFilePath(skinFolder_, GetSkinFile()), this);
  if (!root) return false;
  // The minimise button is the kit's own.
  root->AttachClick(ToWeakCallback([this](const EventArgs& args) {
    if (args.sender && args.sender->GetName() == "minbtn") Minimize();
    return true;
  }));
  AttachRoot(std::move(root));
  InitWindow();
  return true;
}

}  // namespace ui
