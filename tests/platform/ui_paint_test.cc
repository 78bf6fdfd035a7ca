// Painting without a display, into Cairo image surfaces: background colours and images
// resolved from the window's skin folder, per-state and selected images, the program's image
// hook with dropped bitmaps, progress bars, text smoothing with and without the anti-alias
// switch, and where each script's lines wrap.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "Platform/ui/label.h"
#include "Platform/ui/text_render.h"
#include "Platform/ui/window_impl_base.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "support/test_artifacts.h"

namespace {

using testing_support::SolidPng;
using testing_support::TempDir;
using testing_support::WriteFile;

// Paints a form into a Cairo image surface in memory and checks the colour of chosen pixels.
// PaintTest writes solid-colour images and a skin into a temporary folder, points the global skin
// resources at it and creates a PaintForm without a display. Tests then change state through mouse
// calls or controls, and PaintAndRead repaints before it returns a pixel, so each reading shows
// the current state. The wrapping test works on surfaces of its own, comparing whole pictures and
// measured heights.
class PaintForm : public ui::WindowImplBase {
 public:
  explicit PaintForm(std::string file = "skin.xml") : file_(std::move(file)) {}
  std::string GetWindowClassName() const override { return "PaintForm"; }
  std::string GetSkinFolder() override { return "main"; }
  std::string GetSkinFile() override { return file_; }

 private:
  std::string file_;
};

// In the default skin the controls stand side by side, which explains the x of each probe: bk
// 0..20, btn 20..40, opt 40..60, bar 60..100 and text 100..200.
class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SkinResources().ResetGlobalResources();
    // The resource path and the files must be in place before the form is created, since the form
    // reads its skin from there. The skin lies in main, so its ../public paths lead to the sibling
    // folder.
    ui::SkinResources().SetResourcePath(dir_.path());
    WriteFile(dir_.Sub("public/red.png"), SolidPng(8, 8, 0xFF0000));
    WriteFile(dir_.Sub("public/green.png"), SolidPng(8, 8, 0x00FF00));
    WriteFile(dir_.Sub("public/blue.png"), SolidPng(8, 8, 0x0000FF));
    // Yellow, and named by no skin: only the image hook's test can bring it up.
    WriteFile(dir_.Sub("public/red_kr.png"), SolidPng(8, 8, 0xFFFF00));
    WriteFile(dir_.Sub("main/skin.xml"), R"(<Window size="200,100">
  <Font id="f" name="DejaVu Sans" size="20" default="true"/>
  <HBox bkcolor="#FF404040">
    <Control name="bk" width="20" bkimage="../public/red.png"/>
    <Button name="btn" width="20" normalimage="../public/red.png" hotimage="../public/green.png" pushedimage="file='../public/blue.png' fade='255'"/>
    <Option name="opt" width="20" normalimage="../public/red.png" selectednormalimage="../public/blue.png"/>
    <Progress name="bar" width="40" value="50" progresscolor="#FF00FF00" bkcolor="#FF000000"/>
    <Label name="text" width="100" text="Wg" normaltextcolor="#FF000000" bkcolor="#FFFFFFFF"/>
  </HBox>
</Window>)");
    form_ = new PaintForm;
    ASSERT_TRUE(form_->CreateHeadless(nullptr, "PaintForm"));
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
  }
  // The form is closed and pending main-loop work is run before the global resources are reset.
  // The hook must be removed because it captures a local of its test by reference, and the
  // anti-alias switch is put back for the tests that follow.
  void TearDown() override {
    cairo_surface_destroy(surface_);
    form_->Close();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ui::SkinResources().SetImagePathHook(nullptr);
    ui::SkinResources().SetTextAntiAlias(true);
    ui::SkinResources().ResetGlobalResources();
  }

  // Replaces the form by one built from another skin file of "main".
  void OpenForm(const std::string& file) {
    form_->Close();
    form_ = new PaintForm(file);
    ASSERT_TRUE(form_->CreateHeadless(nullptr, "PaintForm"));
  }

  // Paints the whole form again and returns the pixel as 0xAARRGGBB. The surface keeps the picture
  // afterwards, so tests that scan an area call this once for the repaint and then read the data
  // themselves.
  uint32_t PaintAndRead(int x, int y) {
    cairo_t* cr = cairo_create(surface_);
    form_->Paint(cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly, as drawing may still be pending.
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    // ARGB32 stores each pixel as one 32-bit word in native byte order, so the word can be
    // compared with a constant on any machine. The stride is in bytes, hence the arithmetic on a
    // char pointer with 4 bytes per pixel.
    return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface_) +
                                              x * 4);
  }

  TempDir dir_;
  PaintForm* form_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
};

TEST_F(PaintTest, ImagesFollowTheStateAndTheSelection) {
  EXPECT_EQ(PaintAndRead(10, 50), 0xFFFF0000u);
  EXPECT_EQ(PaintAndRead(30, 50), 0xFFFF0000u);
  // Walks the button through its states: pointer over it gives green, pressed blue, and released
  // with the pointer elsewhere red again.
  form_->HandleMouseMove({30, 50});
  EXPECT_EQ(PaintAndRead(30, 50), 0xFF00FF00u);
  form_->HandleButtonDown({30, 50});
  EXPECT_EQ(PaintAndRead(30, 50), 0xFF0000FFu);
  form_->HandleButtonUp({30, 50});
  form_->HandleMouseMove({190, 90});
  EXPECT_EQ(PaintAndRead(30, 50), 0xFFFF0000u);

  EXPECT_EQ(PaintAndRead(50, 50), 0xFFFF0000u);
  form_->FindControl<ui::Option>("opt")->Selected(true);
  EXPECT_EQ(PaintAndRead(50, 50), 0xFF0000FFu);

  // Half of the bar is filled.
  EXPECT_EQ(PaintAndRead(65, 50), 0xFF00FF00u);
  // At value 50 the bar is filled over 60..80, so x 65 shows the progress colour and x 85 the
  // background.
  EXPECT_EQ(PaintAndRead(85, 50), 0xFF000000u);
  form_->FindControl<ui::Progress>("bar")->SetValue(100);
  EXPECT_EQ(PaintAndRead(95, 50), 0xFF00FF00u);
}

TEST_F(PaintTest, StateImagesWithADestSitInsideTheControl) {
  WriteFile(dir_.Sub("main/choices.xml"), R"(<Window size="200,100">
  <VBox bkcolor="#FF404040">
    <CheckBox name="check" height="30" normalimage="file='../public/red.png' dest='0,5,20,25'" hotimage="file='../public/green.png' dest='2,7,18,23'" selectednormalimage="file='../public/blue.png' dest='0,5,20,25'"/>
  </VBox>
</Window>)");
  OpenForm("choices.xml");
  const uint32_t bk = 0xFF404040u;
  // Each probe is read in three states. The point 1,6 tells replacing from stacking: it lies
  // inside the normal image's dest 0,5,20,25 but outside the hot one's 2,7,18,23, so the hot state
  // must show the background there and not the red of the normal image.
  struct Probe {
    int x, y;
    uint32_t normal, hot, selected;
  } probes[] = {
      {10, 15, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu},  // inside every dest
      {1, 6, 0xFFFF0000u, bk, 0xFF0000FFu},             // inside the box, outside the hot one
      {30, 15, bk, bk, bk},                             // where the caption goes
      {10, 2, bk, bk, bk},                              // above the box
      {10, 27, bk, bk, bk},                             // below it
  };
  auto* check = form_->FindControl<ui::CheckBox>("check");
  ASSERT_NE(check, nullptr);
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // Every round starts by undoing the previous one, which left the box selected. The point
    // 190,90 is below the control, whose height is 30.
    form_->HandleMouseMove({190, 90});
    check->Selected(false);
    EXPECT_EQ(PaintAndRead(p.x, p.y), p.normal);
    // The pointer is on the control but on none of its images: the whole control turns hot, not
    // just the picture.
    form_->HandleMouseMove({50, 15});
    EXPECT_EQ(PaintAndRead(p.x, p.y), p.hot);
    form_->HandleMouseMove({190, 90});
    check->Selected(true);
    EXPECT_EQ(PaintAndRead(p.x, p.y), p.selected);
  }
}

TEST_F(PaintTest, ALabelThatLetsTheMouseThroughDrawsInItsElementsPointerState) {
  WriteFile(dir_.Sub("main/tabs.xml"), R"(<Window size="200,100">
  <Font id="f" name="DejaVu Sans" size="20" default="true"/>
  <VBox bkcolor="#FFFFFFFF">
    <ListContainerElement name="tab" height="50">
      <Label name="name" mouse="false" text="Tab" normaltextcolor="#FF808080" hottextcolor="#FF000000" disabledtextcolor="#FF0000FF"/>
    </ListContainerElement>
    <ListContainerElement height="50">
      <Label name="own" text="Tab" normaltextcolor="#FF808080" hottextcolor="#FF000000"/>
    </ListContainerElement>
  </VBox>
</Window>)");
  OpenForm("tabs.xml");
  auto* name = form_->FindControl<ui::Label>("name");
  auto* own = form_->FindControl<ui::Label>("own");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(own, nullptr);
  // The colour of the strokes' inside: the commonest besides the white background in the
  // label's area (smoothed edges blend it with the white in many shades).
  auto ink = [&](ui::Label* label) {
    // Called only to repaint; the pixel it returns is not used.
    PaintAndRead(0, 0);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    std::map<uint32_t, int> colours;
    const ui::UiRect& r = label->GetPos();
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        ++colours[*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4)];
      }
    }
    // Without this the white background would win the count.
    colours.erase(0xFFFFFFFFu);
    auto most = std::max_element(colours.begin(), colours.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    // No ink at all gives 0, which matches no expected colour because those are all opaque.
    return most == colours.end() ? 0u : most->first;
  };
  const uint32_t grey = 0xFF808080u;
  const uint32_t black = 0xFF000000u;
  // The steps run in order and build on each other: the label is disabled while the pointer still
  // rests on the tab, which shows that disabled wins over hot. In the last step the pointer is
  // over the label that takes the mouse itself, and its text stays grey although a hot colour is
  // set.
  struct Case {
    const char* what;
    std::function<void()> act;
    ui::Label* label;
    uint32_t ink;
  } cases[] = {
      {"pointer elsewhere",
       [&] {
         form_->HandleMouseMove({190, 99});
       },
       name, grey},
      {"pointer on the tab",
       [&] {
         form_->HandleMouseMove({100, 25});
       },
       name, black},
      {"disabled on a hot tab", [&] { name->SetEnabled(false); }, name, 0xFF0000FFu},
      {"hot by the program",
       [&] {
         name->SetEnabled(true);
         form_->HandleMouseMove({190, 99});
         name->SetState(ui::ControlState::Hot);
       },
       name, black},
      {"a label that takes the mouse itself",
       [&] {
         form_->HandleMouseMove({100, 75});
       },
       own, grey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    EXPECT_EQ(ink(c.label), c.ink);
  }
}

TEST_F(PaintTest, TheImageHookChoosesTheFileAgainAfterBitmapsAreDropped) {
  EXPECT_EQ(PaintAndRead(10, 50), 0xFFFF0000u);
  std::set<std::string> asked;
  // The hook receives the control and the full path, with the ../ already resolved. It swaps the
  // four characters of .png for _kr.png and falls back to the given path when no such file exists,
  // so red.png becomes red_kr.png.
  ui::SkinResources().SetImagePathHook([&](const ui::Control& c, const std::string& path) {
    asked.insert(c.GetName() + ":" + path);
    std::string variant = path.substr(0, path.size() - 4) + "_kr.png";
    return ui::SkinResources().ResourceExists(variant) ? variant : path;
  });
  // The bitmap in hand is kept until it is dropped.
  EXPECT_EQ(PaintAndRead(10, 50), 0xFFFF0000u);
  form_->GetRoot()->DropImageCache();
  // Yellow proves that the path was asked for anew and the variant loaded.
  EXPECT_EQ(PaintAndRead(10, 50), 0xFFFFFF00u);
  // The set records a pair once however often the hook is called, so this checks that it was
  // asked, not how many times.
  EXPECT_EQ(asked.count("bk:" + dir_.path() + "/public/red.png"), 1u);
}

TEST_F(PaintTest, TextEdgesAreBlendedWithTheAntiAliasSwitchAndWithoutIt) {
  auto grey_levels = [&] {
    PaintAndRead(0, 0);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    std::set<uint32_t> colours;
    for (int y = 0; y < 100; ++y) {
      // The right half of the form is the label, black text on white. Text with jagged edges would
      // give just those two colours; more than two means blended edges.
      for (int x = 100; x < 200; ++x) {
        colours.insert(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4));
      }
    }
    return colours.size();
  };
  ui::SkinResources().SetTextAntiAlias(true);
  EXPECT_GT(grey_levels(), 2u);
  // Off, the text keeps the default smoothing (no desktop here to tell otherwise), never
  // jagged edges.
  ui::SkinResources().SetTextAntiAlias(false);
  EXPECT_GT(grey_levels(), 2u);
}

// The text drawn black on white into a new surface.
cairo_surface_t* DrawnText(const std::string& text, const ui::TextStyle& style, ui::UiSize size) {
  // The caller owns the returned surface and must destroy it.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
  cairo_t* cr = cairo_create(s);
  // A new ARGB32 surface is transparent, so the white has to be painted before the text.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  ui::DrawText(cr, text, {0, 0, size.cx, size.cy}, style);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

// Compares the raw bytes of two flushed surfaces. The height is taken from the first alone, so
// both must be equally tall, as the two 410 by 80 pictures are.
bool SamePixels(cairo_surface_t* a, cairo_surface_t* b) {
  const int stride = cairo_image_surface_get_stride(a);
  const int height = cairo_image_surface_get_height(a);
  return stride == cairo_image_surface_get_stride(b) &&
         std::equal(cairo_image_surface_get_data(a),
                    cairo_image_surface_get_data(a) + stride * height,
                    cairo_image_surface_get_data(b));
}

TEST_F(PaintTest, EachScriptWrapsWhereItsReadersExpect) {
  ASSERT_TRUE(
      ui::SkinResources().AddSkinFont("cjk", "Noto Sans CJK SC", 20, false, false, false, false));
  ASSERT_TRUE(ui::SkinResources().AddSkinFont("thai", "Loma", 20, false, false, false, false));
  ui::TextStyle style;
  // Wrapping needs the multi-line style, and top alignment starts each text at the upper edge of
  // its rectangle.
  style.multiline = true;
  style.valign = ui::VerAlign::Top;

  // Korean breaks at the blank before a word that does not fit, never inside the word: the
  // wrapped text paints exactly like the text with that blank made a line break.
  style.font = "cjk";
  const std::string sentence =
      "게임 리소스가 사용 중이어서 업데이트에 실패했습니다. 컴퓨터를 다시 시작한 후";
  std::string broken = sentence;
  // Replaces just the one-byte blank, so both texts have the same words and differ only in who
  // chooses the break: the wrapping or the newline.
  broken.replace(broken.find(" 실패"), 1, "\n");
  cairo_surface_t* wrapped = DrawnText(sentence, style, {410, 80});
  cairo_surface_t* expected = DrawnText(broken, style, {410, 80});
  EXPECT_TRUE(SamePixels(wrapped, expected))
      << "the line broke elsewhere than before \"실패했습니다.\"";
  // The wrapped picture is kept, as it is pasted into the artifact below.
  cairo_surface_destroy(expected);

  // Each script within the line, on several lines: a Hangul word longer than the line breaks
  // between its syllables, Chinese between characters, Thai between its words.
  struct Case {
    const char* what;
    const char* font;
    std::string text;
    int width;
    // The number of lines the text must take at the given width.
    int lines;
  } cases[] = {
      {"korean", "cjk", sentence, 410, 2},
      {"long hangul word", "cjk", "가나다라마바사아자차카타파하가나다라마바사아자차카타파하", 200,
       3},
      {"chinese", "cjk", "开始游戏简体中文开始游戏简体中文开始游戏简体中文", 200, 3},
      {"thai", "thai", "เริ่มเกมภาษาไทยเริ่มเกมภาษาไทยเริ่มเกมภาษาไทย", 150, 3},
  };
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 420, 480);
  cairo_t* cr = cairo_create(picture);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // The first picture takes the rows 5..85, so the cases start at 90.
  cairo_set_source_surface(cr, wrapped, 5, 5);
  cairo_paint(cr);
  int top = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    style.font = c.font;
    // The height of a single line in the case's own font is the unit for counting lines.
    const int line = ui::MeasureText("x", style, 0).cy;
    ui::UiSize size = ui::MeasureText(c.text, style, c.width);
    EXPECT_LE(size.cx, c.width);
    // Integer division: extra height smaller than one line does not change the count.
    EXPECT_EQ(size.cy / line, c.lines);
    ui::DrawText(cr, c.text, {5, top, 5 + c.width, top + size.cy}, style);
    // Leaves 10 pixels between the samples in the saved picture.
    top += size.cy + 10;
  }
  cairo_destroy(cr);
  EXPECT_TRUE(testing_support::SaveArtifact(picture, "ui_text_wrap.png"));
  cairo_surface_destroy(picture);
  cairo_surface_destroy(wrapped);
}

}  // namespace
