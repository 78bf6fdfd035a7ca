// The end-to-end driver on the real launcher: it finds the main window, places controls where
// the screen shows them, moves the real pointer there and tells a control's look from another.
#include "support/launcher_driver.h"

#include <gtest/gtest.h>

#include "Platform/ui/control.h"
#include "Platform/ui/label.h"
#include "support/xvfb_display.h"

namespace {

using testing_support::DemoRelease;
using testing_support::LauncherDriver;

TEST(LauncherDriverTest, FindsWindowsControlsAndTheirLookOnTheScreen) {
  testing_support::XvfbDisplay display("1600x900x24");
  ASSERT_TRUE(display.ok());
  DemoRelease demo;
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.Serve());
  LauncherDriver launcher(demo);
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  EXPECT_EQ(launcher.WindowRect(main), (ui::UiRect{130, 75, 130 + 1340, 75 + 750}));

  const testing_support::SkinView skin("main");
  const ui::UiRect close = launcher.ControlRect(main, skin, "btn_close");
  EXPECT_EQ(close, (ui::UiRect{130 + 1340 - 30, 75, 130 + 1340, 75 + 30}));
  EXPECT_TRUE(launcher.ControlRect(main, skin, "no_such_control").IsEmpty());

  // The title as the skin paints it, and not any other text.
  EXPECT_TRUE(LauncherDriver::WaitFor([&] {
    return launcher.MatchControl(main, skin, "wnd_title", nullptr) > 0.99;
  })) << launcher.Log();
  EXPECT_LT(launcher.MatchControl(
                main, skin, "wnd_title",
                [](ui::Control& c) { static_cast<ui::Label&>(c).SetText("Another title here"); }),
            0.95);

  // The real pointer over the close button makes it hot.
  launcher.MoveTo(close.left + 15, close.top + 15);
  EXPECT_TRUE(LauncherDriver::WaitFor([&] {
    return launcher.MatchControl(main, skin, "btn_close",
                                 [](ui::Control& c) { c.SetState(ui::ControlState::Hot); }) > 0.99;
  }));
  EXPECT_TRUE(launcher.Screenshot(main, "driver_main_window.png"));
  EXPECT_TRUE(launcher.IsRunning());
}

}  // namespace
