// Skin files of a window, headless: the XML, its entries (fonts, colours, classes) and the
// layout values of every control. A skin that builds also lays out, paints and takes the
// mouse, at any size it asks for.
//
// Input: a point for the mouse (2 bytes each), then the window's skin file.
#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <string>

#include "Platform/ui/skin_resources.h"
#include "Platform/ui/window_impl_base.h"
#include "fuzz/fuzz_support.h"
#include "support/main_loop.h"
#include "support/png.h"
#include "support/temp_dir.h"

namespace {

class SkinForm : public ui::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "SkinForm"; }
  std::string GetSkinFolder() override { return "fuzz"; }
  std::string GetSkinFile() override { return "skin.xml"; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& folder = fuzzing::EnterScratchFolder();
  ui::SkinResources().SetResourcePath(folder);
  // An image that bkimage and the state images may name.
  const std::string png = testing_support::SolidPng(8, 8, 0x336699, 0.8);
  testing_support::WriteFile(folder + "/public/a.png", png);
  testing_support::WriteFile(folder + "/fuzz/a.png", png);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  const int x = static_cast<int>(input.Number(2));
  const int y = static_cast<int>(input.Number(2));
  testing_support::WriteFile(ui::SkinResources().GetResourcePath() + "fuzz/skin.xml", input.Rest());
  ui::SkinResources().ResetGlobalResources();
  ui::SkinResources().ClearXmlCache();

  auto* form = new SkinForm;
  if (form->CreateHeadless(nullptr, "SkinForm")) {
    FUZZ_CHECK(form->GetRoot() != nullptr);
    form->Layout();
    const ui::UiSize client = form->GetClientSize();
    FUZZ_CHECK(client.cx >= 0 && client.cy >= 0);
    const ui::UiRect rect = form->GetRoot()->GetPos();
    FUZZ_CHECK(rect.left <= rect.right && rect.top <= rect.bottom);
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, std::clamp(client.cx, 1, 512), std::clamp(client.cy, 1, 512));
    cairo_t* cr = cairo_create(surface);
    form->Paint(cr);
    FUZZ_CHECK(cairo_status(cr) == CAIRO_STATUS_SUCCESS);
    form->HandleMouseMove({x, y});
    form->HandleButtonDown({x, y});
    form->HandleButtonUp({x, y});
    form->HandleScroll({x, y}, 1);
    form->Layout();
    form->Paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    form->Close();
  }
  testing_support::Drain();
  return 0;
}
