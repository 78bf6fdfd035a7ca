// A kit window whose tree comes from a skin text, for the kit's own tests.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Platform/ui/skin_builder.h"
#include "Platform/ui/window.h"

namespace testing_support {

class SkinTextWindow : public ui::Window {
 public:
  explicit SkinTextWindow(std::string xml) : xml_(std::move(xml)) {}

 protected:
  bool OnCreate() override {
    ui::SkinBuilder builder;
    std::unique_ptr<ui::Box> root = builder.BuildWindowFromText(xml_, this);
    if (!root) return false;
    AttachRoot(std::move(root));
    return true;
  }

 private:
  std::string xml_;
};

}  // namespace testing_support
