// Real kit windows on a private Xvfb: WM_CLASS and the window list, painting (in memory and
// on screen), text in five scripts, real pointer input, owned pseudo-modal dialogs, RGBA
// windows and the web-view placeholder.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with names in gtest.
#include <X11/Xlib.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "Platform/system/x11_bridge.h"
#include "Platform/ui/combo.h"
#include "Platform/ui/key_codes.h"
#include "Platform/ui/label.h"
#include "Platform/ui/rich_edit.h"
#include "Platform/ui/skin_builder.h"
#include "Platform/ui/skin_resources.h"
#include "Platform/ui/web_view.h"
#include "Platform/ui/window_impl_base.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"
#include "support/test_artifacts.h"
#include "support/xvfb_display.h"
#include "support/xvfb_gtk_environment.h"

namespace {

using testing_support::HoldsXFocus;
using testing_support::SaveArtifact;
using testing_support::SpinFor;
using testing_support::SpinUntil;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs as a static initializer, so the environment is registered before main starts the tests.
// GoogleTest takes ownership of the object and calls its SetUp ahead of the first test, which is
// why the fixture below can make GTK windows without any display set-up of its own. The pointer
// exists to give the registration call a place to run.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing_support::XvfbGtkEnvironment);

// A window whose class name and skin file are chosen by the test. The skin folder is fixed to
// "form", matching the form/ files the fixture writes. Tests create it with new and do not delete
// it: after Close the window is destroyed from the main loop, and the flag set in the destructor
// is how a test learns of it.
class Form : public ui::WindowImplBase {
 public:
  Form(std::string cls, std::string file) : cls_(std::move(cls)), file_(std::move(file)) {}
  ~Form() override { *gone = true; }
  std::string GetWindowClassName() const override { return cls_; }
  std::string GetSkinFolder() override { return "form"; }
  std::string GetSkinFile() override { return file_; }
  // Builds the web-view element through the same factory the kit offers, so the skin gets either
  // the real view or the placeholder. Null is returned for any other class name.
  std::unique_ptr<ui::Control> CreateControl(const std::string& cls) override {
    return cls == "CefControl" ? ui::CreateWebViewOrPlaceholder() : nullptr;
  }
  // A null owner gives an independent top-level window; a form passed here becomes the owner of
  // the new one.
  bool Open(Form* owner) { return Create(owner, cls_, false); }

  // Shared, so that a test can copy the pointer before closing and still read the flag once the
  // form itself is destroyed. Reading it through the form after Close would touch freed memory as
  // soon as the main loop has run.
  std::shared_ptr<bool> gone = std::make_shared<bool>(false);

 private:
  std::string cls_;
  std::string file_;
};

// A form of the skin file, created without an owner, shown with the focus and mapped; null
// when any of that failed.
Form* ShowForm(const std::string& cls, const std::string& file) {
  // The raw pointer handed out is not for the caller to delete. A form left open by a test is
  // closed through the window list in TearDown.
  auto* form = new Form(cls, file);
  if (!form->Open(nullptr)) return nullptr;
  form->ShowWindow(true, true);
  // Mapping is reported by events, so the main loop has to run between the show call and this
  // condition becoming true.
  if (!SpinUntil([&] { return gtk_widget_get_mapped(form->GetNativeWindow()); })) return nullptr;
  return form;
}

// A mapped top-level window that passes the test, null when there is none now.
GtkWidget* MappedTop(const std::function<bool(GtkWidget*)>& wanted) {
  // The loop does not stop at a match, so with several matching windows the last one in GTK's list
  // is returned.
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    GtkWidget* top = GTK_WIDGET(t->data);
    if (gtk_widget_get_mapped(top) && wanted(top)) found = top;
  }
  // Frees the list cells alone; the windows in it still belong to GTK.
  g_list_free(tops);
  return found;
}

// The pop-up of an open drop-down, once it is mapped.
GtkWidget* MappedPopupBesides(GtkWidget* main) {
  GtkWidget* found = nullptr;
  // The assignment inside the condition doubles as its result: a null pointer keeps the wait
  // going, a window ends it, and a timeout leaves null to return. Any mapped top-level other than
  // main counts, so no further window may be open when this is called.
  SpinUntil([&] { return (found = MappedTop([main](GtkWidget* w) { return w != main; })); });
  return found;
}

// Reads one pixel straight from an image surface with 4 bytes per pixel, as a native-endian
// 0xAARRGGBB value. Flushing first makes cairo finish pending drawing before the memory is read.
// Rows are found by stride: in a 420 wide ARGB32 surface with 1680 bytes a row, point (5, 5) is at
// byte 5 * 1680 + 5 * 4 = 8420. Coordinates are not checked against the size.
uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
}

// Counts pixels of the area that differ from the colour.
int CountOther(cairo_surface_t* s, const ui::UiRect& r, uint32_t colour) {
  // The right and bottom edges are exclusive, so an empty rectangle gives 0. The masks drop the
  // alpha byte, which means a difference in opacity alone is not counted.
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if ((PixelAt(s, x, y) & 0xFFFFFF) != (colour & 0xFFFFFF)) ++n;
    }
  }
  return n;
}

// Gives each test a fresh folder of skin files and leaves no window behind. The skin resources,
// the window list and the web-view switch are process-wide, so they are put back between tests;
// otherwise one test's fonts or windows would show up in the next.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops whatever an earlier test loaded before the path moves to this test's folder.
    ui::SkinResources().ResetGlobalResources();
    ui::SkinResources().SetResourcePath(dir_.path());
    WriteFile(dir_.Sub("global.xml"), R"(<Global>
  <Font id="latin" name="DejaVu Sans" size="20" default="true"/>
  <Font id="cjk" name="Noto Sans CJK SC" size="20"/>
  <Font id="thai" name="Loma" size="20"/>
  <TextColor name="text_dark" value="#FF101010"/>
</Global>)");
    // Has to follow the writing of global.xml and come before a form opens, because the skins
    // below refer to its font ids and to text_dark by name. A failure here is fatal, so the test
    // body is not run.
    ASSERT_TRUE(ui::SkinResources().LoadGlobalXml());
    // Tests rely on the geometry of this skin. The caption takes y 0 to 30, with the 40 wide
    // button at its right end, x 380 to 420. The web view follows at y 30 to 90, then five labels
    // of 40 each down to y 290. Changing a height or width here moves the points that the tests
    // click and sample.
    WriteFile(dir_.Sub("form/main.xml"), R"(<Window size="420,300" caption="0,0,0,30">
  <VBox name="root" bkcolor="#FF2080C0">
    <HBox name="caption" height="30" bkcolor="#FF103050">
      <Control/>
      <Button name="btn_close" width="40" bkcolor="#FFC02020" cursor="hand"/>
    </HBox>
    <CefControl name="webview" height="60"/>
    <Label name="latin" height="40" font="latin" text="Launcher 1.2.3" normaltextcolor="text_dark" bkcolor="#FFFFFFFF"/>
    <Label name="korean" height="40" font="cjk" text="게임 시작 한국어" normaltextcolor="text_dark" bkcolor="#FFFFFFFF"/>
    <Label name="chinese" height="40" font="cjk" text="开始游戏 简体中文" normaltextcolor="text_dark" bkcolor="#FFFFFFFF"/>
    <Label name="thai" height="40" font="thai" text="เริ่มเกม ภาษาไทย" normaltextcolor="text_dark" bkcolor="#FFFFFFFF"/>
    <Label name="arabic" height="40" font="latin" text="ابدأ اللعبة العربية" normaltextcolor="text_dark" bkcolor="#FFFFFFFF" align="right"/>
  </VBox>
</Window>)");
    // The second child is the combo, whose rows are 24 high; the click on its pop-up is worked out
    // from that height. The edit accepts numbers and asks for the Return event.
    WriteFile(dir_.Sub("form/fade.xml"), R"(<Window size="300,200"><VBox bkcolor="#FFFFFFFF">
    <Control name="fader" height="50" fadevisible="true" bkcolor="#FF000000"/>
    <Combo name="combo" height="30" width="150" font="latin">
      <ListContainerElement height="24" text="English" dataid="0"/>
      <ListContainerElement height="24" text="한국어" dataid="1"/>
    </Combo>
    <RichEdit name="speed" height="30" width="120" number="true" wantreturnmsg="true" font="latin"/>
  </VBox></Window>)");
    // Three pages of 200 in a window 200 high, so the list has to scroll. The scroll unit of 30 is
    // what the wheel test multiplies by its number of clicks.
    WriteFile(dir_.Sub("form/pages.xml"), R"(<Window size="300,200"><VBox bkcolor="#FFFFFFFF">
    <ListBox name="pages" keyboard="false" vscrollunit="30" childmargin="10">
      <ListContainerElement height="200" bkcolor="#FFFF0000"/>
      <ListContainerElement height="200" bkcolor="#FF00FF00"/>
      <ListContainerElement height="200" bkcolor="#FF0000FF"/>
    </ListBox>
  </VBox></Window>)");
    // Makes 17 rows of 30, 510 in all, which is more than the 300 allowed for the drop-down and so
    // forces it to scroll. Row i has the text "Language i", letting a test tell the picked row
    // from the combo's text.
    std::string languages;
    for (int i = 0; i < 17; ++i) {
      languages += R"(<ListContainerElement height="30" font="latin" text="Language )" +
                   std::to_string(i) + R"(" dataid=")" + std::to_string(i) + R"("/>)";
    }
    WriteFile(dir_.Sub("form/languages.xml"),
              R"(<Window size="300,120"><VBox bkcolor="#FFFFFFFF">
    <Combo name="combo" height="30" width="200" font="latin" dropboxheight="300">)" +
                  languages + R"(</Combo>
  </VBox></Window>)");
    WriteFile(dir_.Sub("form/dialog.xml"),
              R"(<Window size="200,100" translucent="true"><Box bkcolor="#80FFFFFF"/></Window>)");
  }
  void TearDown() override {
    // Walks a copy of the list, since closing windows changes the list itself.
    for (ui::Window* w : std::vector<ui::Window*>(ui::GetWindowList())) w->Close();
    // Close is posted, so the loop must run until the windows are really gone. Only then are the
    // resources they draw with reset.
    SpinUntil([] { return ui::GetWindowList().empty(); });
    ui::SkinResources().ResetGlobalResources();
    ui::SetWebViewEnabled(false);
  }

  TempDir dir_;
};

TEST_F(WindowTest, ShowsWithItsClassAndJoinsTheWindowList) {
  auto* form = new Form("Launcher", "main.xml");
  ASSERT_TRUE(form->Open(nullptr));
  ASSERT_NE(form->GetHandle(), 0u);
  // The list is keyed by the X handle, so the lookup needs a window that already has one; Open has
  // created it although nothing is shown yet.
  EXPECT_EQ(ui::FindWindowByHandle(form->GetHandle()), form);
  form->CenterWindow();
  form->ShowWindow(true, true);
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(form->GetNativeWindow()); }));
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(form->GetNativeWindow())));

  // A second connection to the X server, so the class and visibility checks see what another
  // client would see and do not depend on the toolkit's own record.
  auto x = platform::XConnection::Open();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetWindowClass(form->GetHandle()), "Launcher");
  // GTK may call the widget mapped before the server shows the window, so this is waited for
  // separately.
  ASSERT_TRUE(SpinUntil([&] { return x->IsVisible(form->GetHandle()); }));
  ui::UiRect rect = form->GetWindowRect();
  EXPECT_EQ(rect.Width(), 420);
  EXPECT_EQ(rect.Height(), 300);
  // Centred on the 1280 x 800 screen.
  EXPECT_EQ(rect.left, (1280 - 420) / 2);
  // With the skin's 420 x 300 the expected corner is (430, 250).
  EXPECT_EQ(rect.top, (800 - 300) / 2);

  // Both the flag and the handle are copied before Close, because the form can no longer be asked
  // for them once it is destroyed.
  auto gone = form->gone;
  platform::NativeWindow handle = form->GetHandle();
  form->Close();
  // Closing is posted: the window still exists right after the call.
  EXPECT_FALSE(*gone);
  EXPECT_EQ(ui::FindWindowByHandle(handle), form);
  ASSERT_TRUE(SpinUntil([&] { return *gone; }));
  EXPECT_EQ(ui::FindWindowByHandle(handle), nullptr);
  EXPECT_TRUE(ui::GetWindowList().empty());
  // The server is asked last: the X window may go a little later than the object that wrapped it.
  EXPECT_TRUE(SpinUntil([&] { return !x->IsWindow(handle); }));
}

TEST_F(WindowTest, PaintsTheTreeInMemoryAndOnScreenWithFiveScripts) {
  auto* form = ShowForm("Launcher", "main.xml");
  ASSERT_NE(form, nullptr);
  // Leaves time for the first drawing to reach the screen, which is read back at the end of this
  // test.
  SpinFor(200);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 420, 300);
  cairo_t* cr = cairo_create(surface);
  // Draws the tree into a surface owned by the test, so these checks do not depend on the server
  // or on when it repaints.
  form->Paint(cr);
  cairo_destroy(cr);
  // The three points lie in the plain caption, on the close button and in the web-view area. The
  // last one shows the root's colour, so the placeholder there paints nothing over it.
  EXPECT_EQ(PixelAt(surface, 5, 5), 0xFF103050u);
  EXPECT_EQ(PixelAt(surface, 400, 10), 0xFFC02020u);
  EXPECT_EQ(PixelAt(surface, 10, 50), 0xFF2080C0u);
  // Every script left glyphs in its label, and Pango found a glyph for every character.
  for (const char* name : {"latin", "korean", "chinese", "thai", "arabic"}) {
    auto* label = form->FindControl<ui::Label>(name);
    ASSERT_NE(label, nullptr);
    // The labels have a white background, so any pixel that is not white comes from the text. The
    // threshold of 100 separates real glyphs from an empty label.
    EXPECT_GT(CountOther(surface, label->GetPos(), 0xFFFFFFFF), 100) << name;
    // Repeats the font assignment of main.xml: two labels use cjk, one uses thai, and the other
    // two use latin.
    const ui::FontInfo* font = ui::SkinResources().FindFont(
        std::string(name) == "korean" || std::string(name) == "chinese" ? "cjk"
        : std::string(name) == "thai"                                   ? "thai"
                                                                        : "latin");
    ASSERT_NE(font, nullptr);
    PangoFontMap* map = pango_cairo_font_map_get_default();
    // Lays the same text out again with a bare Pango layout, because pixels alone cannot tell a
    // real glyph from the box drawn for a missing one. Pango may fall back to other installed
    // fonts, so a count of 0 means that some font covers the text, not necessarily the one named
    // in the skin.
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* desc = pango_font_description_from_string(font->face.c_str());
    pango_layout_set_font_description(layout, desc);
    std::string text = label->GetText();
    pango_layout_set_text(layout, text.c_str(), -1);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << name;
    pango_font_description_free(desc);
    g_object_unref(layout);
    g_object_unref(context);
  }
  EXPECT_TRUE(SaveArtifact(surface, "ui_text_scripts.png"));
  cairo_surface_destroy(surface);

  // What the X server shows is the same picture.
  GdkWindow* gdk = gtk_widget_get_window(form->GetNativeWindow());
  // Reads the pixels back from the X window, which catches a tree that paints correctly in memory
  // but never gets to the screen.
  GdkPixbuf* screen = gdk_pixbuf_get_from_window(gdk, 0, 0, 420, 300);
  ASSERT_NE(screen, nullptr);
  const guchar* px = gdk_pixbuf_get_pixels(screen);
  int stride = gdk_pixbuf_get_rowstride(screen);
  int channels = gdk_pixbuf_get_n_channels(screen);
  // Pixbuf bytes are in the order red, green, blue, and rows may be padded, so the offset uses the
  // row stride and channel count. The result has no alpha, hence the six-digit constants below.
  auto rgb = [&](int xx, int yy) {
    const guchar* p = px + yy * stride + xx * channels;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  EXPECT_EQ(rgb(5, 5), 0x103050);
  EXPECT_EQ(rgb(10, 50), 0x2080C0);
  g_object_unref(screen);
}

TEST_F(WindowTest, RealPointerClicksReachTheControlsAndTheCaptionDrags) {
  auto* form = new Form("Launcher", "main.xml");
  ASSERT_TRUE(form->Open(nullptr));
  form->CenterWindow();
  form->ShowWindow(true, true);
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(form->GetNativeWindow()); }));
  SpinFor(200);
  int clicks = 0;
  // The handler counts a click only when the sender is the button itself; the comparison adds 0 or
  // 1.
  form->FindControl("btn_close")->AttachClick([&](const ui::EventArgs& e) {
    clicks += e.sender->GetName() == "btn_close";
    return true;
  });
  // All three points are judged against the 30 high caption strip: the first is inside it, the
  // second is inside but on the button, which must stay clickable, and the third is below it.
  EXPECT_TRUE(form->IsCaptionPoint({100, 10}));
  EXPECT_FALSE(form->IsCaptionPoint({400, 10}));
  EXPECT_FALSE(form->IsCaptionPoint({100, 100}));
  // With --window the position is relative to the form, so (400, 15) is the middle of the button
  // wherever the window was placed. The event travels through the X server and GTK, unlike the
  // direct Handle calls in other tests.
  std::string command =
      "xdotool mousemove --window " + std::to_string(form->GetHandle()) + " 400 15 click 1";
  int code = -1;
  testing_support::RunCommand(command, &code);
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(SpinUntil([&] { return clicks == 1; }));
  // Over the button the pointer is a hand; over the plain caption it is the default.
  GList* children = gtk_container_get_children(GTK_CONTAINER(form->GetOverlay()));
  // The overlay's first child is the drawing area, and the cursor is set on its GDK window.
  GdkWindow* area = gtk_widget_get_window(GTK_WIDGET(children->data));
  g_list_free(children);
  EXPECT_NE(gdk_window_get_cursor(area), nullptr);
  // Calls the handler directly, while the real pointer stays on the button. A null cursor means
  // the window sets none of its own and shows the inherited one.
  form->HandleMouseMove({100, 10});
  EXPECT_EQ(gdk_window_get_cursor(area), nullptr);
}

TEST_F(WindowTest, OwnedDialogDisablesItsOwnerUntilItCloses) {
  auto* owner = ShowForm("Launcher", "main.xml");
  ASSERT_NE(owner, nullptr);

  auto* dialog = new Form("OptionsBox", "dialog.xml");
  ASSERT_TRUE(dialog->Open(owner));
  EXPECT_EQ(dialog->GetOwner(), owner);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog->GetNativeWindow())),
            GTK_WINDOW(owner->GetNativeWindow()));
  // The skin asked for translucency: the window has an alpha channel where the screen
  // offers one.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gdk_screen_get_default())) {
    EXPECT_EQ(gtk_widget_get_visual(dialog->GetNativeWindow()), rgba);
  }
  // Returns at once instead of running a nested loop, so the test can go on to wait for the dialog
  // and look at the owner while it is open.
  dialog->ShowModalFake();
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(dialog->GetNativeWindow()); }));
  EXPECT_FALSE(owner->IsWindowEnabled());
  EXPECT_FALSE(gtk_widget_is_sensitive(owner->GetNativeWindow()));
  // Centred over the owner.
  ui::UiRect o = owner->GetWindowRect();
  ui::UiRect d = dialog->GetWindowRect();
  // The dialog is 200 x 100 and the owner 420 x 300, so it sits 110 to the right of and 100 below
  // the owner's corner.
  EXPECT_EQ(d.left, o.left + (o.Width() - d.Width()) / 2);
  EXPECT_EQ(d.top, o.top + (o.Height() - d.Height()) / 2);

  // A disabled owner ignores its input.
  int clicks = 0;
  owner->GetRoot()->AttachClick([&](const ui::EventArgs&) {
    ++clicks;
    return true;
  });
  // Goes past GTK, whose insensitive widget would swallow a real click, and so tests the window's
  // own check of its enabled state.
  owner->HandleButtonDown({400, 15});
  owner->HandleButtonUp({400, 15});
  EXPECT_EQ(clicks, 0);

  auto gone = dialog->gone;
  dialog->Close(1);
  // The owner is looked at after the dialog is destroyed, since closing is posted and the owner is
  // checked for its final state.
  ASSERT_TRUE(SpinUntil([&] { return *gone; }));
  EXPECT_TRUE(owner->IsWindowEnabled());
  EXPECT_TRUE(gtk_widget_is_sensitive(owner->GetNativeWindow()));
}

TEST_F(WindowTest, APopupSitsAtScreenCoordinatesWithoutTakingTheFocus) {
  auto* owner = ShowForm("Launcher", "main.xml");
  ASSERT_NE(owner, nullptr);
  // The focus must have settled on the owner first; otherwise the later check that it keeps the
  // focus would say nothing about the pop-up.
  ASSERT_TRUE(SpinUntil([&] { return HoldsXFocus(owner); }));

  auto* popup = new Form("PreDlcPopupForm", "dialog.xml");
  ASSERT_TRUE(popup->CreatePopup(owner, "PreDlcPopupForm", true));
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_EQ(popup->GetOwner(), owner);
  // Placed before it is shown, so the position has to survive the mapping. With the skin's 200 x
  // 100 the rectangle becomes (100, 60, 300, 160).
  popup->MoveWindow(100, 60);
  popup->ShowWindow(true, true);
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(popup->GetNativeWindow()); }));
  SpinFor(200);

  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XWindowAttributes attributes;
  // Asks the server for the attributes instead of trusting what GTK was told.
  ASSERT_TRUE(XGetWindowAttributes(display, popup->GetHandle(), &attributes));
  EXPECT_TRUE(attributes.override_redirect) << "the window manager neither places nor lists it";
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(popup->GetNativeWindow())));
  int x = -1;
  int y = -1;
  ::Window child = 0;
  // Translates the pop-up's own origin into root coordinates, which gives its true place on the
  // screen independently of GetWindowRect.
  XTranslateCoordinates(display, popup->GetHandle(), DefaultRootWindow(display), 0, 0, &x, &y,
                        &child);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 60);
  EXPECT_EQ(popup->GetWindowRect(), (ui::UiRect{100, 60, 300, 160}));
  // The owner keeps the keyboard.
  EXPECT_TRUE(HoldsXFocus(owner));
  EXPECT_FALSE(HoldsXFocus(popup));
  EXPECT_TRUE(owner->IsWindowEnabled());

  // Moves it a second time while mapped, a different path from placing it before the show.
  popup->MoveWindow(400, 20);
  ASSERT_TRUE(SpinUntil([&] { return popup->GetWindowRect().left == 400; }));
  XTranslateCoordinates(display, popup->GetHandle(), DefaultRootWindow(display), 0, 0, &x, &y,
                        &child);
  EXPECT_EQ(x, 400);
  EXPECT_EQ(y, 20);
}

// The text of the tooltip shown now, "" when none is.
std::string ShownTooltip() {
  // GTK offers no call for the current tooltip, so its window is recognised by type name among the
  // mapped top-levels.
  GtkWidget* tip = MappedTop(
      [](GtkWidget* w) { return std::string(G_OBJECT_TYPE_NAME(w)) == "GtkTooltipWindow"; });
  std::string text;
  // A std::function rather than a plain lambda, because it calls itself to go down through nested
  // containers. If there were several labels, the last one visited would supply the text.
  std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) text = gtk_label_get_text(GTK_LABEL(w));
    if (GTK_IS_CONTAINER(w)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* c = children; c; c = c->next) find(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  };
  if (tip) find(tip);
  return text;
}

TEST_F(WindowTest, EachControlShowsItsOwnTooltip) {
  // Three columns of 100, so x 50, 150 and 250 are their middles. The third has no tooltip text
  // and must clear the one shown before it.
  WriteFile(dir_.Sub("form/links.xml"), R"(<Window size="300,100"><HBox bkcolor="#FFFFFFFF">
    <Button name="community" width="100" tooltiptext="Community"/>
    <Button name="faq" width="100" tooltiptext="Questions and answers"/>
    <Control width="100"/>
  </HBox></Window>)");
  auto* form = ShowForm("Launcher", "links.xml");
  ASSERT_NE(form, nullptr);
  SpinFor(100);
  std::string id = std::to_string(form->GetHandle());
  // Moves twice: the second step, 2 pixels further after a short pause, is a motion inside the
  // control and not just the jump into it. The assertion lives in the lambda, so a failure leaves
  // the lambda but not the test.
  auto move = [&](int x) {
    int code = -1;
    testing_support::RunCommand("xdotool mousemove --window " + id + " " + std::to_string(x) +
                                    " 50 && sleep 0.05 && xdotool mousemove --window " + id + " " +
                                    std::to_string(x + 2) + " 52",
                                &code);
    ASSERT_EQ(code, 0);
  };
  move(50);
  // The long limit allows for the delay GTK keeps before it shows a tooltip.
  EXPECT_TRUE(SpinUntil([] { return ShownTooltip() == "Community"; }, 5000)) << ShownTooltip();
  move(150);
  EXPECT_TRUE(SpinUntil([] { return ShownTooltip() == "Questions and answers"; }, 5000))
      << ShownTooltip();
  move(250);
  EXPECT_TRUE(SpinUntil([] { return ShownTooltip().empty(); }, 5000)) << ShownTooltip();
}

TEST_F(WindowTest, AWindowResizedBeforeOrAfterShowingLaysItsTreeOutAgain) {
  auto* form = new Form("MsgBox", "dialog.xml");
  ASSERT_TRUE(form->Open(nullptr));
  // The skin says 100 high; this replaces it before the window is mapped. Centring comes
  // afterwards so that it works with the new height, giving a top of (800 - 160) / 2 = 320.
  form->ResizeWindow({200, 160});
  form->CenterWindow();
  form->ShowWindow(true, true);
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(form->GetNativeWindow()); }));
  // Waits for the root control, not for the window: the point is that the tree was laid out again
  // at the new size.
  ASSERT_TRUE(SpinUntil([&] { return form->GetRoot()->GetPos().Height() == 160; }));
  ui::UiRect rect = form->GetWindowRect();
  EXPECT_EQ(rect.Height(), 160);
  EXPECT_EQ(rect.top, (800 - 160) / 2) << "centred at its new size";
  form->ResizeWindow({200, 240});
  ASSERT_TRUE(SpinUntil([&] { return form->GetRoot()->GetPos().Height() == 240; }));
  EXPECT_EQ(form->GetWindowRect().Height(), 240);
}

TEST_F(WindowTest, FadesRunOnTheMainLoopAndTheComboDropsDown) {
  auto* form = ShowForm("FadeForm", "fade.xml");
  ASSERT_NE(form, nullptr);
  ui::Control* fader = form->FindControl("fader");
  ASSERT_NE(fader, nullptr);
  // Two states part here: IsVisible is the program's wish and changes at once, while IsShown stays
  // true until the fade has finished drawing.
  fader->SetVisibleAnimated(false);
  // Hidden at once for the program, still drawn while it fades.
  EXPECT_FALSE(fader->IsVisible());
  EXPECT_TRUE(fader->IsShown());
  ASSERT_TRUE(SpinUntil([&] { return !fader->IsShown(); }, 2000));
  fader->SetVisibleAnimated(true);
  EXPECT_TRUE(fader->IsVisible());
  // Read before the loop runs again, so the fade-in has been started but cannot have reached full
  // opacity.
  EXPECT_LT(fader->GetFadeAlpha(), 255);
  ASSERT_TRUE(SpinUntil([&] { return fader->GetFadeAlpha() == 255; }, 2000));

  auto* combo = form->FindControl<ui::Combo>("combo");
  ASSERT_NE(combo, nullptr);
  int selected = -1;
  combo->GetListBox()->AttachSelect([&](const ui::EventArgs& e) {
    selected = static_cast<int>(e.wParam);
    return true;
  });
  // Selecting from code updates the text but does not raise the select event, so the recorded
  // value stays -1. Only the click below may change it.
  EXPECT_TRUE(combo->SelectItem(0));
  EXPECT_EQ(combo->GetText(), "English");
  EXPECT_EQ(selected, -1);
  ui::UiRect r = combo->GetPos();
  form->HandleButtonDown({r.left + 5, r.top + 5});
  form->HandleButtonUp({r.left + 5, r.top + 5});
  EXPECT_TRUE(combo->IsDropDownOpen());
  // A real click on the second row of the pop-up picks it.
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(form->GetNativeWindow()), &x, &y);
  ASSERT_NE(MappedPopupBesides(form->GetNativeWindow()), nullptr);
  SpinFor(100);
  // The pop-up is a window of its own, so this uses screen coordinates: the form's position plus
  // the combo's lower edge. Rows are 24 high, so the second spans 24 to 48 and an offset of 36
  // hits its middle.
  std::string command = "xdotool mousemove " + std::to_string(x + r.left + 10) + " " +
                        std::to_string(y + r.bottom + 36) + " click 1";
  int code = -1;
  testing_support::RunCommand(command, &code);
  ASSERT_EQ(code, 0);
  // The event's wParam carries the row index, here 1.
  ASSERT_TRUE(SpinUntil([&] { return selected == 1; }));
  EXPECT_FALSE(combo->IsDropDownOpen());
  EXPECT_EQ(combo->GetText(), "한국어");
  EXPECT_EQ(combo->GetListBox()->GetItemAt(1)->GetDataID(), "1");
}

TEST_F(WindowTest, RealWheelScrollsAListWithoutKeyboardAndAnimatedScrollsTellTheirEnd) {
  auto* form = ShowForm("SettingForm", "pages.xml");
  ASSERT_NE(form, nullptr);
  SpinFor(100);
  auto* pages = form->FindControl<ui::ListBox>("pages");
  ASSERT_NE(pages, nullptr);
  ASSERT_FALSE(pages->IsKeyboardEnabled());
  int changes = 0;
  int ends = 0;
  pages->AttachEvent(ui::UiEventType::ScrollChange, [&](const ui::EventArgs&) {
    ++changes;
    return true;
  });
  pages->AttachEvent(ui::UiEventType::ScrollEnd, [&](const ui::EventArgs&) {
    ++ends;
    return true;
  });
  int code = -1;
  // Button 5 is a wheel step down. Three steps of the skin's unit of 30 give the scroll position
  // 90, with one change event for each step.
  testing_support::RunCommand("xdotool mousemove --window " + std::to_string(form->GetHandle()) +
                                  " 150 100 click --repeat 3 --delay 30 5",
                              &code);
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(SpinUntil([&] { return pages->GetScrollPos().cy == 90; }));
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(ends, 0) << "wheel steps are no animated scroll";

  // An animated scroll moves over several frames and tells its end once.
  changes = 0;
  // LineDown takes a distance, not a target, so the 90 already scrolled is taken off to end
  // exactly at the start of the third page.
  pages->LineDown(pages->GetItemStartOffset(2) - 90);
  EXPECT_TRUE(pages->IsScrolling());
  ASSERT_TRUE(SpinUntil([&] { return ends == 1; }, 2000));
  EXPECT_FALSE(pages->IsScrolling());
  EXPECT_EQ(pages->GetScrollPos().cy, pages->GetItemStartOffset(2));
  EXPECT_GT(changes, 2);
  // Lets the loop run on to show that no second end event follows.
  SpinFor(100);
  EXPECT_EQ(ends, 1);

  // A wheel step in the middle of an animated scroll takes its place: that one ends too.
  pages->LineUp(300);
  ASSERT_TRUE(pages->IsScrolling());
  // Called directly to land inside the running animation. The step counts from where that
  // animation was heading, not from where it had got to: 300 + 30 = 330 above the third page. The
  // end event for the replaced scroll arrives within this call.
  form->HandleScroll({150, 100}, -1);
  EXPECT_EQ(ends, 2);
  EXPECT_FALSE(pages->IsScrolling());
  EXPECT_EQ(pages->GetScrollPos().cy, pages->GetItemStartOffset(2) - 330);
  // A scroll to where the list already is starts nothing.
  pages->LineDown(0);
  EXPECT_FALSE(pages->IsScrolling());
  SpinFor(100);
  EXPECT_EQ(ends, 2);
  // The list shrinks under a running scroll: it ends at the new end instead of running on.
  pages->LineDown(400);
  pages->RemoveAt(2);
  ASSERT_TRUE(SpinUntil([&] { return ends == 3; }, 2000));
  EXPECT_EQ(pages->GetScrollPos().cy, pages->GetScrollRange().cy);
}

TEST_F(WindowTest, TheDropDownScrollsWithTheRealWheelAndTheArrowKeys) {
  auto* form = ShowForm("SettingForm", "languages.xml");
  ASSERT_NE(form, nullptr);
  SpinFor(100);
  auto* combo = form->FindControl<ui::Combo>("combo");
  ASSERT_NE(combo, nullptr);
  ui::ListBox* list = combo->GetListBox();
  std::vector<int> selects;
  list->AttachSelect([&](const ui::EventArgs& e) {
    selects.push_back(static_cast<int>(e.wParam));
    return true;
  });
  // Gives the combo a known starting row without adding to selects.
  combo->SelectItem(0);
  form->HandleButtonDown({20, 15});
  form->HandleButtonUp({20, 15});
  ASSERT_TRUE(combo->IsDropDownOpen());
  EXPECT_TRUE(combo->IsFocused());
  GtkWidget* popup = MappedPopupBesides(form->GetNativeWindow());
  ASSERT_NE(popup, nullptr);
  SpinFor(100);
  int px = 0;
  int py = 0;
  // The pop-up's screen position is the base for the wheel coordinates below.
  gtk_window_get_position(GTK_WINDOW(popup), &px, &py);
  // 17 rows of 30 in a drop-down 300 high.
  ASSERT_EQ(list->GetScrollRange().cy, 17 * 30 - 300);

  // Buttons 4 and 5 are wheel up and down. The pointer is held 155 below the pop-up's top, and the
  // row expected under it is worked out from that offset.
  auto wheel = [&](int button, int clicks) {
    int code = -1;
    testing_support::RunCommand(
        "xdotool mousemove " + std::to_string(px + 20) + " " + std::to_string(py + 155) +
            " click --repeat " + std::to_string(clicks) + " --delay 20 " + std::to_string(button),
        &code);
    ASSERT_EQ(code, 0);
  };
  // Ten steps are enough to run into the end, so the position stops at the range of 210.
  wheel(5, 10);
  ASSERT_TRUE(SpinUntil([&] { return list->GetScrollPos().cy == 210; }));
  // The row under the pointer follows the scroll: 155 + 210 lies in row 12.
  EXPECT_EQ(combo->GetHotItem(), 12);
  EXPECT_EQ(form->GetRoot()->GetPos().Height(), 120) << "the window under it did not move";
  SpinFor(100);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(popup), 0, 0, 200, 300);
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(SaveArtifact(shot, "ui_combo_scrolled.png"));
  g_object_unref(shot);
  wheel(4, 10);
  ASSERT_TRUE(SpinUntil([&] { return list->GetScrollPos().cy == 0; }));
  // Back at the top, 155 / 30 puts the pointer in row 5.
  EXPECT_EQ(combo->GetHotItem(), 5);

  // Keys go to the focused combo: Down runs to the last row, which scrolls into view.
  std::string id = std::to_string(form->GetHandle());
  int code = -1;
  // The pointer goes to the screen corner first, so that it cannot choose the highlighted row
  // while the keys do. Twenty Downs exceed the rows left and stop at the last, 16; the Up then
  // gives 15. Row 15 spans 450 to 480, already inside the visible 210 to 510, so the list does not
  // scroll back.
  testing_support::RunCommand("xdotool mousemove 0 0 && xdotool key --window " + id +
                                  " --delay 10 --repeat 20 Down && xdotool key --window " + id +
                                  " Up",
                              &code);
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(SpinUntil([&] { return combo->GetHotItem() == 15; }));
  EXPECT_EQ(list->GetScrollPos().cy, 210);
  EXPECT_TRUE(selects.empty()) << "moving the highlight picks nothing";
  // Return confirms the highlighted row, and this is the first select event of the test.
  testing_support::RunCommand("xdotool key --window " + id + " Return", &code);
  ASSERT_TRUE(SpinUntil([&] { return !selects.empty(); }));
  EXPECT_EQ(selects, (std::vector<int>{15}));
  EXPECT_FALSE(combo->IsDropDownOpen());
  EXPECT_EQ(combo->GetText(), "Language 15");

  // Escape closes without picking, and so does losing the focus.
  form->HandleButtonDown({20, 15});
  form->HandleButtonUp({20, 15});
  ASSERT_TRUE(combo->IsDropDownOpen());
  // A true result means the window consumed the key.
  EXPECT_TRUE(form->HandleKeyDown(ui::kKeyEscape, 0));
  EXPECT_FALSE(combo->IsDropDownOpen());
  form->HandleButtonDown({20, 15});
  form->HandleButtonUp({20, 15});
  ASSERT_TRUE(combo->IsDropDownOpen());
  // Stands in for the form losing the keyboard. The select count below is still 1, which covers
  // both this close and the one by Escape.
  form->KillFocus();
  EXPECT_FALSE(combo->IsDropDownOpen());
  EXPECT_EQ(selects.size(), 1u);
}

// A control with a native part, as a web view has: it records what each sync after a layout
// asked of that part.
class NativeProbe : public ui::Control {
 public:
  // The base call comes first so that the control is attached to the window before it registers as
  // a native host. A null window registers nothing.
  void SetWindow(ui::Window* window, ui::Box* parent) override {
    Control::SetWindow(window, parent);
    if (window) window->AddNativeHost(this);
  }
  // Records the state instead of moving a real native widget: shown when the control is visible in
  // the tree and layout gave it some area.
  void SyncNative() override { native_shown = IsVisibleInTree() && !GetPos().IsEmpty(); }

  bool native_shown = false;
};

TEST_F(WindowTest, ANativePartFollowsAFadeThatTurnsBackHalfway) {
  auto* form = ShowForm("FadeForm", "fade.xml");
  ASSERT_NE(form, nullptr);
  // The tree takes ownership; the pointer returned stays usable as long as the form is open.
  auto* probe = form->GetRoot()->Add(std::make_unique<NativeProbe>());
  probe->SetFixedHeight(20);
  probe->SetFadeVisible(true);
  // Hidden before its native part was ever shown, as a web view made for a hidden page.
  probe->SetVisibleAnimated(false);
  // The height of 20 shows that a layout has reached the probe.
  ASSERT_TRUE(SpinUntil(
      [&] { return form->GetRoot()->GetItemIndex(probe) >= 0 && probe->GetPos().Height() == 20; }));
  EXPECT_FALSE(probe->native_shown);
  // Turning back needs a fade that is still running. On a slow machine it may be over by now, and
  // then there is nothing to test.
  if (!probe->IsShown()) GTEST_SKIP() << "the fade ended before the first layout";
  // Shown again before the fade-out ended: the native part follows.
  probe->SetVisibleAnimated(true);
  ASSERT_TRUE(SpinUntil([&] { return probe->GetFadeAlpha() == 255; }, 2000));
  // Full opacity may come before the sync that follows it, so the loop runs a little longer.
  SpinFor(50);
  EXPECT_TRUE(probe->native_shown);
}

TEST_F(WindowTest, RealKeysReachTheFocusedEditAndTheWindowManagerCloseIsASysCommand) {
  auto* form = ShowForm("KeyForm", "fade.xml");
  ASSERT_NE(form, nullptr);
  SpinFor(100);
  auto* edit = form->FindControl<ui::RichEdit>("speed");
  ASSERT_NE(edit, nullptr);
  std::vector<int> events;
  // One list receives both event types, so it records their order as well as their number.
  for (ui::UiEventType t : {ui::UiEventType::TextChange, ui::UiEventType::Return}) {
    edit->AttachEvent(t, [&](const ui::EventArgs& e) {
      events.push_back(static_cast<int>(e.type));
      return true;
    });
  }
  ui::UiRect r = edit->GetPos();
  std::string id = std::to_string(form->GetHandle());
  int code = -1;
  // The click gives the edit the focus before the typing starts. Of the four characters in 12a3,
  // the letter is refused by the numeric edit and raises no change, so three changes (44) and one
  // Return (45) are expected.
  testing_support::RunCommand("xdotool mousemove --window " + id + " " +
                                  std::to_string(r.left + 5) + " " + std::to_string(r.top + 5) +
                                  " click 1 && xdotool type --window " + id +
                                  " 12a3 && xdotool key --window " + id + " Return",
                              &code);
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(SpinUntil([&] { return !events.empty() && events.back() == 45; }));
  EXPECT_EQ(edit->GetText(), "123");
  EXPECT_EQ(events, (std::vector<int>{44, 44, 44, 45}));
  // Ctrl+A and typing replace the whole value, as in any entry of the desktop.
  testing_support::RunCommand("xdotool key --window " + id + " ctrl+a && xdotool type --window " +
                                  id + " 50 && xdotool key --window " + id + " Return",
                              &code);
  ASSERT_EQ(code, 0);
  // Four events from before plus two changes and one Return make 7. Replacing the selection with
  // the first digit counts as a single change, not as a deletion and an insertion.
  ASSERT_TRUE(SpinUntil([&] { return events.size() == 7 && events.back() == 45; }));
  EXPECT_EQ(edit->GetText(), "50");

  // The window manager's close arrives as the close command, which closes the window.
  auto gone = form->gone;
  // Takes the route of a close button on a window frame, through GTK's delete event, and not the
  // form's own Close.
  gtk_window_close(GTK_WINDOW(form->GetNativeWindow()));
  EXPECT_TRUE(SpinUntil([&] { return *gone; }));
}

TEST_F(WindowTest, WithoutWebViewsTheFactoryMakesThePlaceholder) {
  // The switch has to be set before the form opens, because the factory is asked while the skin is
  // being built.
  ui::SetWebViewEnabled(false);
  auto* form = ShowForm("Launcher", "main.xml");
  ASSERT_NE(form, nullptr);
  EXPECT_NE(form->FindControl<ui::WebViewPlaceholder>("webview"), nullptr);
  EXPECT_EQ(form->FindControl<ui::WebViewControl>("webview"), nullptr);
  EXPECT_EQ(ui::LiveWebViewCount(), 0);
  // The overlay holds the drawing area only.
  GList* children = gtk_container_get_children(GTK_CONTAINER(form->GetOverlay()));
  // A real web view would add a native child next to the drawing area, so a single child shows
  // that none was made.
  EXPECT_EQ(g_list_length(children), 1u);
  g_list_free(children);
}

}  // namespace
