// The base of the program's forms: a window built from a skin file of the resource path.
// Creating it (natively or headless) builds "<skin folder>/<skin file>", asking the form's
// CreateControl for classes the kit does not know, then runs InitWindow.
#pragma once

#include <memory>
#include <string>

#include "Platform/ui/window.h"

namespace ui {

class WindowImplBase : public Window {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  virtual std::string GetWindowClassName() const = 0;
  void Close(int code = 0) override;
  // The skin has been built; find controls and attach handlers here.
  virtual void InitWindow() {}
  bool OnSysCommand(int command) override;
  bool OnKeyDown(int key, unsigned modifiers) override;
  virtual std::string GetSkinFolder() = 0;
  virtual std::string GetSkinFile() = 0;
  // A control for a skin class the kit does not know; null leaves it to the kit's callback.
  virtual std::unique_ptr<Control> CreateControl(const std::string& className);

  std::string GetSkinFolderForImages() const override { return skinFolder_; }

 protected:
  bool OnCreate() override;

 private:
  std::string skinFolder_;
};

}  // namespace ui
