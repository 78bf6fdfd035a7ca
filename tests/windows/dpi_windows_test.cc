// The launcher's windows on a display of 144 DPI (Xft.dpi set before the program starts, as
// xrdb sets it at a desktop's log-in), on a private X server large enough for them: each is
// one and a half times its skin's size, every text fits the control the skin sized for it,
// real clicks at the scaled places reach the buttons, and the hover panel sits where the
// scaled main window puts it. Pictures of the screen go to the test artefacts
// ("dpi144_<window>_en.png").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Launcher/engine/engine.h"
#include "Launcher/windows/dialog_requests.h"
#include "Launcher/windows/msg_box.h"
#include "Launcher/windows/predlc_popup_form.h"
#include "Launcher/windows/setting_form.h"
#include "Platform/ui/dpi.h"
#include "Platform/ui/key_codes.h"
#include "Platform/ui/list_box.h"
#include "support/test_artifacts.h"
#include "windows/main_window_harness.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xatom.h>

#include "support/xvfb_gtk_environment.h"

namespace ktn {
namespace {

// The X server, its resources set before GTK opens it, and GTK on it.
class HighDpiScreen : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::InitX11Threads();
    setenv("GSETTINGS_BACKEND", "memory", 1);
    display_ = new testing_support::XvfbDisplay("2400x1500x24");
    ASSERT_TRUE(display_->ok());
    Display* x = XOpenDisplay(display_->name().c_str());
    ASSERT_NE(x, nullptr);
    const std::string resources = "Xft.dpi:\t144\n";
    XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    XCloseDisplay(x);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    delete display_;
    display_ = nullptr;
  }

 private:
  testing_support::XvfbDisplay* display_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HighDpiScreen);

// The window's size as the X server has it.
ui::UiSize XSize(ui::Window* window) {
  ui::UiSize size;
  testing_support::XWindowSize(window->GetHandle(), &size.cx, &size.cy);
  return size;
}

// Shown labels whose text needs more room than their control has.
void CheckTextsFit(ui::Box* box, std::vector<std::string>* complaints) {
  for (size_t i = 0; i < box->GetCount(); ++i) {
    if (!box->IsChildShown(i)) continue;
    ui::Control* child = box->GetItemAt(i);
    const ui::UiRect& pos = child->GetPos();
    if (auto* label = dynamic_cast<ui::Label*>(child); label && !pos.IsEmpty()) {
      const ui::UiSize need = label->GetTextPart().MeasureContent({pos.Width(), pos.Height()});
      if (!label->GetText().empty() && (need.cx > pos.Width() || need.cy > pos.Height())) {
        complaints->push_back(label->GetName() + " \"" + label->GetText() + "\" needs " +
                              std::to_string(need.cx) + "x" + std::to_string(need.cy) + ", has " +
                              std::to_string(pos.Width()) + "x" + std::to_string(pos.Height()));
      }
    }
    if (auto* inner = dynamic_cast<ui::Box*>(child)) CheckTextsFit(inner, complaints);
  }
}

std::string Complaints(ui::Window* window) {
  std::vector<std::string> complaints;
  CheckTextsFit(window->GetRoot(), &complaints);
  std::string all;
  for (const std::string& complaint : complaints) all += "\n  " + complaint;
  return all;
}

// A real click at the centre of the control, at its place on the screen.
void Click(ui::Window* window, ui::Control* control) {
  ASSERT_NE(control, nullptr);
  window->Layout();
  const ui::UiRect& r = control->GetPos();
  int code = -1;
  testing_support::RunCommand("xdotool mousemove --window " + std::to_string(window->GetHandle()) +
                                  " " + std::to_string(ui::ScaleByDpi((r.left + r.right) / 2)) +
                                  " " + std::to_string(ui::ScaleByDpi((r.top + r.bottom) / 2)) +
                                  " click 1",
                              &code);
  ASSERT_EQ(code, 0);
}

// What the screen shows of the window's place, kept as a test artefact.
void Picture(ui::Window* window, const std::string& name) {
  SpinFor(400);
  const ui::UiRect r = window->GetWindowRect();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top,
                                               r.Width(), r.Height());
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(testing_support::SaveArtifact(shot, name));
  g_object_unref(shot);
}

class DpiWindowsTest : public MainWindowHarness {
 protected:
  // The main window on the screen at its top left.
  void OpenOnScreen() {
    ASSERT_EQ(ui::GetDpiScale(), 150);
    form_ = new RecordingMainForm(WindowsDeps{context_, engine_}, [this] { quit_ = true; });
    ASSERT_TRUE(form_->Create(nullptr, "Launcher", true));
    form_->MoveWindow(0, 0);
    form_->ShowWindow(true, true);
    ASSERT_TRUE(SpinUntil([&] {
      return form_->IsWindowVisible() && context_.windows.mainWindow == form_->GetHandle() &&
             XSize(form_).cx > 1;
    }));
    form_->Layout();
  }
};

TEST_F(DpiWindowsTest, TheMainWindowItsDialogsAndTheHoverPanelAreScaledWholeAndTakeRealClicks) {
  ASSERT_NO_FATAL_FAILURE(OpenOnScreen());
  const ui::UiSize skin = form_->GetInitSize();
  EXPECT_EQ(XSize(form_).cx, skin.cx * 3 / 2);
  EXPECT_EQ(XSize(form_).cy, skin.cy * 3 / 2);
  EXPECT_EQ(form_->GetClientSize().cx, skin.cx);
  EXPECT_EQ(form_->GetClientSize().cy, skin.cy);
  EXPECT_EQ(Complaints(form_), "");
  Picture(form_, "dpi144_main_window_en.png");

  // The gear, clicked where the screen shows it, opens the settings over the main window.
  Click(form_, form_->FindControl("btn_settings"));
  SettingForm* settings = nullptr;
  ASSERT_TRUE(SpinUntil([&] {
    settings = OpenWindow<SettingForm>();
    return settings && settings->IsWindowVisible() && XSize(settings).cx > 1;
  }));
  settings->Layout();
  EXPECT_EQ(XSize(settings).cx, settings->GetInitSize().cx * 3 / 2);
  EXPECT_EQ(XSize(settings).cy, settings->GetInitSize().cy * 3 / 2);
  EXPECT_EQ(Complaints(settings), "");
  Picture(settings, "dpi144_settings_en.png");
  auto* tabs = settings->FindControl<ui::ListBox>("setting_btns");
  ASSERT_NE(tabs, nullptr);
  Click(settings, tabs->GetItemAt(2));
  EXPECT_TRUE(SpinUntil([&] { return tabs->GetCurSel() == 2; }));
  Picture(settings, "dpi144_settings_version_en.png");
  settings->OnSysCommand(ui::kSysCommandClose);
  ASSERT_TRUE(SpinUntil([] { return OpenWindow<SettingForm>() == nullptr; }));

  // A question of the engine, centred over the main window; its yes answers.
  answers_->clear();
  ShowMessageBox("STRING_UPDATE_NOTICE", "STRING_CLOSE_CONFIRM_FOR_DOWNLOAD", "STRING_CANCEL",
                 "STRING_CONFIRM", Recorder(), false);
  MsgBox* box = nullptr;
  ASSERT_TRUE(SpinUntil([&] {
    box = OpenWindow<MsgBox>();
    return box && box->IsWindowVisible() && XSize(box).cx > 1;
  }));
  box->Layout();
  EXPECT_EQ(XSize(box).cx, box->GetInitSize().cx * 3 / 2);
  EXPECT_EQ(Complaints(box), "");
  Picture(box, "dpi144_msgbox_en.png");
  Click(box, box->FindControl("btn_yes"));
  ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 1; }));
  EXPECT_EQ(Answers().back(), 1);

  // The hover panel: inside the main window's right edge and above the area it belongs to,
  // by the skin's margin, all at the scale.
  PreDlcPopupForm* popup =
      PreDlcPopupForm::ShowAt({1000, 485, 1340, 600}, "( 1.20G/ 12.34G)", "01:23:45", " 5.20M/S");
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(SpinUntil([&] { return popup->IsWindowVisible() && XSize(popup).cx > 1; }));
  const ui::UiSize panel = popup->GetInitSize();
  EXPECT_EQ(XSize(popup).cx, ui::ScaleByDpi(panel.cx));
  int x = 0;
  int y = 0;
  testing_support::ScreenOrigin(popup->GetHandle(), &x, &y);
  EXPECT_EQ(x, skin.cx * 3 / 2 - ui::ScaleByDpi(panel.cx) - ui::ScaleByDpi(kPreDlcPopupMargin));
  EXPECT_EQ(y, ui::ScaleByDpi(485) - ui::ScaleByDpi(kPreDlcPopupMargin) - ui::ScaleByDpi(panel.cy));
  EXPECT_EQ(Complaints(popup), "");
  Picture(popup, "dpi144_predlc_popup_en.png");
}

}  // namespace
}  // namespace ktn
