// Every dialog as a person meets it, on a private X server: opened over a real main window
// the way the launcher opens it, driven with real pointer clicks and keys (xdotool) at the
// places the skin's own layout gives, in English and Korean. A picture of each dialog over
// the main window goes to the test artefacts ("screen_<dialog>_<language>.png").
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Launcher/core/device_identity.h"
#include "Launcher/core/fonts.h"
#include "Launcher/engine/engine.h"
#include "Launcher/windows/msg_box.h"
#include "Launcher/windows/options_box.h"
#include "Launcher/windows/predlc_form.h"
#include "Launcher/windows/predlc_popup_form.h"
#include "Launcher/windows/setting_form.h"
#include "Launcher/windows/setup_path_form.h"
#include "Platform/ui/label.h"
#include "support/scoped_tmpfs.h"
#include "support/test_artifacts.h"
#include "windows/dialog_fixture.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include "support/xvfb_gtk_environment.h"

namespace ktn {
namespace {

using testing_support::HoldsXFocus;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing_support::XvfbGtkEnvironment);

void RunXdotool(const std::string& command) {
  int code = -1;
  testing_support::RunCommand(command, &code);
  ASSERT_EQ(code, 0) << command;
}

std::string Id(ui::Window* window) {
  return std::to_string(window->GetHandle());
}

bool Mapped(ui::Window* window) {
  return window->GetNativeWindow() && gtk_widget_get_mapped(window->GetNativeWindow());
}

// A real click at the centre of the control, where the window's layout put it.
void Click(ui::Window* window, ui::Control* control) {
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(SpinUntil([&] { return !control->GetPos().IsEmpty(); }));
  const ui::UiRect& r = control->GetPos();
  RunXdotool("xdotool mousemove --window " + Id(window) + " " +
             std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2) +
             " click 1");
}

void Click(ui::Window* window, const std::string& name) {
  Click(window, window->FindControl(name));
}

void Key(ui::Window* window, const std::string& key) {
  RunXdotool("xdotool key --window " + Id(window) + " " + key);
}

// The title the task bar and the window switcher read (_NET_WM_NAME), and WM_CLASS.
std::string XTitle(ui::Window* window) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window->GetHandle(), XInternAtom(display, "_NET_WM_NAME", False),
                         0, 1024, False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return title;
}

std::string XClass(ui::Window* window) {
  auto x = platform::XConnection::Open();
  return x ? x->GetWindowClass(window->GetHandle()) : std::string();
}

ui::UiPoint ScreenOrigin(ui::Window* window) {
  ui::UiPoint at;
  testing_support::ScreenOrigin(window->GetHandle(), &at.x, &at.y);
  return at;
}

// The screen's pixel, as 0xRRGGBB.
uint32_t ScreenPixel(int x, int y) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!shot) return 0;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  const uint32_t rgb = (p[0] << 16) | (p[1] << 8) | p[2];
  g_object_unref(shot);
  return rgb;
}

class DialogsOnScreenTest : public DialogEnvironmentTest {
 protected:
  void SetUp() override {
    DialogEnvironmentTest::SetUp();
    antiAlias_ = TextAntiAlias;
    TextAntiAlias = true;
    ASSERT_EQ(mkdir(dir_.Sub("save").c_str(), 0755), 0);
  }
  void TearDown() override {
    DialogEnvironmentTest::TearDown();
    TextAntiAlias = antiAlias_;
    if (backdrop_) cairo_surface_destroy(backdrop_);
  }

  // The install-folder dialog over the main window, with its chooser open over it.
  SetupPathForm* OpenSetupWithChooser() {
    auto* setup = new SetupPathForm(context_);
    EXPECT_TRUE(setup->Show(owner_, Recorder()));
    EXPECT_TRUE(SpinUntil([&] { return Mapped(setup); }));
    Click(setup, "btn_change");
    EXPECT_TRUE(SpinUntil([&] { return setup->GetFolderDialog().IsOpen(); }));
    return setup;
  }

  // The main window in the language, at the screen's top left, and what the screen shows
  // of it before any dialog covers it.
  void OpenMainWindow(const std::string& code) {
    StartLanguage(code);
    for (size_t i = 0; i < LanguageCodes.size(); ++i) {
      if (code == LanguageCodes[i]) {
        context_.settings.UpdateEnvSettings(
            [&](EnvSettings& s) { s.languageType = static_cast<int>(i); });
      }
    }
    owner_ = new OwnerForm;
    ASSERT_TRUE(owner_->Create(nullptr, "Launcher", true));
    owner_->MoveWindow(0, 0);
    owner_->ShowWindow(true, true);
    ASSERT_TRUE(SpinUntil([&] { return Mapped(owner_) && HoldsXFocus(owner_); }));
    context_.windows.mainWindow = owner_->GetHandle();
    SpinUntil([] { return false; }, 300);
    if (backdrop_) cairo_surface_destroy(backdrop_);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 1280, 750);
    ASSERT_NE(shot, nullptr);
    backdrop_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 750);
    cairo_t* cr = cairo_create(backdrop_);
    gdk_cairo_set_source_pixbuf(cr, shot, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    g_object_unref(shot);
  }

  void CloseMainWindow() {
    context_.windows.mainWindow = 0;
    for (ui::Window* w : std::vector<ui::Window*>(ui::GetWindowList())) w->Close();
    ASSERT_TRUE(SpinUntil([] { return ui::GetWindowList().empty(); }));
    Drain();
    owner_ = nullptr;
  }

  // Waits until the dialog is on the screen and painted, checks that the screen shows what
  // it paints, and keeps a picture of it over the main window, as a compositing desktop
  // shows its translucent parts.
  template <typename T>
  T* WaitShown(const std::string& picture) {
    T* window = nullptr;
    EXPECT_TRUE(SpinUntil([&] { return (window = OpenWindow<T>()) && Mapped(window); }));
    if (!window) return nullptr;
    SpinUntil([] { return false; }, 400);
    const ui::UiPoint at = ScreenOrigin(window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 750);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_surface(cr, backdrop_, 0, 0);
    cairo_paint(cr);
    cairo_translate(cr, at.x, at.y);
    window->Paint(cr);
    cairo_destroy(cr);
    // An opaque button looks the same on the screen and in the picture.
    for (const char* name : {"btn_yes", "btn_ok", "btn_confirm"}) {
      ui::Control* c = window->FindControl(name);
      if (!c || !c->IsVisible()) continue;
      const ui::UiRect& r = c->GetPos();
      const int x = at.x + r.left + 4;
      const int y = at.y + (r.top + r.bottom) / 2;
      cairo_surface_flush(surface);
      const unsigned char* row =
          cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
      EXPECT_EQ(ScreenPixel(x, y), *reinterpret_cast<const uint32_t*>(row + x * 4) & 0xFFFFFF)
          << name;
      break;
    }
    EXPECT_TRUE(testing_support::SaveArtifact(surface, picture));
    cairo_surface_destroy(surface);
    return window;
  }

  bool antiAlias_ = false;
  cairo_surface_t* backdrop_ = nullptr;
};

TEST_F(DialogsOnScreenTest, EachDialogOverTheMainWindowWithRealClicksAndKeys) {
  testing_support::ScopedTmpfs drive(dir_.Sub("drive"), "3g");
  if (!drive.ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  ASSERT_EQ(mkdir(dir_.Sub("drive/Games").c_str(), 0755), 0);
  for (const char* code : {"en", "ko"}) {
    SCOPED_TRACE(code);
    OpenMainWindow(code);
    answers_->clear();

    // The engine's question: a real click on its yes answers 1 and gives the window back.
    ShowMessageBox("STRING_UPDATE_NOTICE", "STRING_CLOSE_CONFIRM_FOR_DOWNLOAD", "STRING_CANCEL",
                   "STRING_CONFIRM", Recorder(), false);
    MsgBox* box = WaitShown<MsgBox>(std::string("screen_msgbox_") + code + ".png");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(owner_->IsWindowEnabled());
    EXPECT_TRUE(HoldsXFocus(box));
    Click(box, "btn_yes");
    ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 1; }));
    EXPECT_EQ(Answers().back(), 1);
    EXPECT_TRUE(owner_->IsWindowEnabled());
    EXPECT_FALSE(context_.flags.messageBoxOpen);

    // An update error with its detail: Return does nothing, Esc answers 0.
    MessageBoxRequest error;
    error.titleKey = "STRING_ERROR_NOTICE";
    error.contentKey = "STRING_ERROR_UPDATE_FILE_OCCUPIED";
    error.hasDetail = true;
    error.detailText = "errno:32 Data/Managed/Assembly-CSharp.dll";
    error.noKey = "STRING_CANCEL";
    error.yesKey = "STRING_ERROR_RETRY";
    error.callback = Recorder();
    ShowMessageBoxRequest(context_, std::move(error));
    box = WaitShown<MsgBox>(std::string("screen_msgbox_detail_") + code + ".png");
    ASSERT_NE(box, nullptr);
    Key(box, "Return");
    SpinUntil([] { return false; }, 300);
    EXPECT_TRUE(box->IsOpen());
    EXPECT_EQ(Answers().size(), 1u);
    Key(box, "Escape");
    ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 2; }));
    EXPECT_EQ(Answers().back(), 0);

    // A long message: the box grows with it and stays centred over the main window.
    MessageBoxRequest longer;
    longer.titleKey = "STRING_PREDLC_TITLE";
    for (const char* key : {"STRING_PREDLC_WND_INFO", "STRING_PREDLC_TIP_INFO",
                            "STRING_SHUT_OPTION_NOTICE", "STRING_PREDLC_LIMIT_TIP"}) {
      longer.contentText += GetLanguageTable().GetStringUtf8(key) + " ";
    }
    longer.yesKey = "STRING_CONFIRM";
    longer.callback = Recorder();
    ShowMessageBoxRequest(context_, std::move(longer));
    box = WaitShown<MsgBox>(std::string("screen_msgbox_long_") + code + ".png");
    ASSERT_NE(box, nullptr);
    const ui::UiRect grown = box->GetWindowRect();
    EXPECT_GT(grown.Height(), 320);
    EXPECT_LE(grown.Height(), 640);
    EXPECT_EQ(ScreenOrigin(box).y, (750 - grown.Height()) / 2);
    Click(box, "btn_yes");
    ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 3; }));

    // The close question: the second option, then OK.
    ShowOptionsBox("STRING_SHUT_OPTION_NOTICE", "shutdown_options",
                   {"STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_EXIT"}, "STRING_CONFIRM",
                   Recorder());
    OptionsBox* options = WaitShown<OptionsBox>(std::string("screen_optionsbox_") + code + ".png");
    ASSERT_NE(options, nullptr);
    Click(options, options->FindControl<ui::Box>("option_vlist")->GetItemAt(1));
    ASSERT_TRUE(SpinUntil([&] { return options->GetSelectedIndex() == 1; }));
    Click(options, "btn_ok");
    ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 4; }));
    EXPECT_EQ(Answers().back(), 1);

    // The install folder: opened on a small drive (red), a folder picked in the chooser with
    // the keyboard, then Return installs.
    context_.settings.UpdateEnvSettings(
        [&](EnvSettings& s) { s.gamePath = dir_.Sub("drive/Kestrune Game"); });
    auto* setup = new SetupPathForm(context_);
    ASSERT_TRUE(setup->Show(owner_, Recorder()));
    WaitShown<SetupPathForm>(std::string("screen_setup_") + code + ".png");
    EXPECT_EQ(setup->FindControl<ui::Label>("lable_free_space")
                  ->GetStateTextColor(ui::ControlState::Normal),
              "red");
    Click(setup, "btn_change");
    ASSERT_TRUE(SpinUntil([&] { return setup->GetFolderDialog().IsOpen(); }));
    GtkWidget* chooser = setup->GetFolderDialog().NativeDialog();
    ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(chooser); }));
    EXPECT_FALSE(setup->IsWindowEnabled()) << "the chooser is modal to the dialog";
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(chooser))),
              GetLanguageTable().GetStringUtf8("STRING_SELECT_PATH"));
    SpinUntil([] { return false; }, 500);
    const std::string chooserId =
        std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(chooser)));
    // The main loop runs between the steps, so each key meets the widget it is meant for.
    for (const std::string& step :
         {"windowfocus --sync " + chooserId, std::string("key ctrl+l"),
          "type --delay 20 '" + dir_.Sub("drive/Games") + "'", std::string("key Return")}) {
      RunXdotool("xdotool " + step);
      SpinUntil([] { return false; }, 300);
    }
    const std::string chosen = dir_.Sub("drive/Games/Kestrune Game");
    ASSERT_TRUE(
        SpinUntil([&] { return context_.settings.GetEnvSettings().gamePath == chosen; }, 8000));
    EXPECT_FALSE(setup->GetFolderDialog().IsOpen());
    EXPECT_TRUE(setup->IsWindowEnabled());
    EXPECT_EQ(setup->FindControl<ui::Label>("text_set_path")->GetText(), chosen);
    WaitShown<SetupPathForm>(std::string("screen_setup_chosen_") + code + ".png");
    Key(setup, "Return");
    ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 5; }));
    EXPECT_EQ(Answers().back(), 1);

    // The pre-download confirmation: Return confirms.
    context_.flags.preDownloadSize = (int64_t{12345} << 30) / 1000;
    auto* predlc = new PreDlcForm(context_);
    ASSERT_TRUE(predlc->Show(owner_, Recorder()));
    WaitShown<PreDlcForm>(std::string("screen_predlc_") + code + ".png");
    EXPECT_EQ(predlc->FindControl<ui::Label>("text_size_value")->GetText(), "12.35G");
    Click(predlc, "btn_confirm");
    ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 6; }));
    EXPECT_EQ(Answers().back(), 1);

    // The hover popup: beside the pre-download area, and the main window keeps the focus.
    ASSERT_TRUE(SpinUntil([&] { return HoldsXFocus(owner_); }));
    const ui::UiRect anchor = owner_->FindControl("tab_predlc")->GetPos();
    PreDlcPopupForm* popup =
        PreDlcPopupForm::ShowAt(anchor, "( 1.20G/ 12.35G)", "01:23:45", " 5.20M/S");
    ASSERT_NE(popup, nullptr);
    WaitShown<PreDlcPopupForm>(std::string("screen_predlc_popup_") + code + ".png");
    const ui::UiPoint at = ScreenOrigin(popup);
    // 5 px inside the main window's right edge would reach past the screen's: it stops at the
    // screen's edge.
    EXPECT_EQ(at.x, std::min(1340 - 5, 1280) - 318);
    EXPECT_EQ(at.y, anchor.top - 5 - 212);
    EXPECT_TRUE(HoldsXFocus(owner_));
    EXPECT_FALSE(HoldsXFocus(popup));
    EXPECT_TRUE(owner_->IsWindowEnabled());
    popup->Close();
    CloseMainWindow();
  }
  EXPECT_EQ(Answers(), (std::vector<int>{1, 0, 1, 1, 1, 1}));
}

TEST_F(DialogsOnScreenTest, AnUpdateErrorShowsItsWholeDetailClearOfTheButtons) {
  for (const char* code : {"en", "ko"}) {
    SCOPED_TRACE(code);
    OpenMainWindow(code);
    answers_->clear();
    // What the engine shows when the gate cannot be reached: the code, libcurl's words and
    // the request with the device id.
    MessageBoxRequest error;
    error.titleKey = "STRING_ERROR_NOTICE";
    error.contentText = GetLanguageTable().GetStringUtf8("STRING_ERROR_UPDATE");
    error.hasDetail = true;
    error.detailText =
        "-2\nRequest Failed:Couldn't connect to server(get/urls?key=WIN10KOREA_1_0_5&udid=" +
        GetDeviceId() + ")";
    error.noKey = "STRING_CANCEL";
    error.yesKey = "STRING_ERROR_RETRY";
    error.callback = Recorder();
    ShowMessageBoxRequest(context_, std::move(error));
    MsgBox* box = WaitShown<MsgBox>(std::string("screen_msgbox_error_") + code + ".png");
    ASSERT_NE(box, nullptr);
    auto* detail = box->FindControl<ui::Label>("detail");
    const ui::UiRect pos = detail->GetPos();
    const int textBottom = pos.top + detail->GetTextPart().MeasureContent({pos.Width(), 10000}).cy;
    EXPECT_LE(textBottom, pos.bottom);
    EXPECT_GE(box->FindControl("btn_yes")->GetPos().top - textBottom, 24);
    Click(box, "btn_yes");
    ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 1; }));
    EXPECT_EQ(Answers().back(), 1);
    CloseMainWindow();
  }
}

TEST_F(DialogsOnScreenTest, EveryWindowHasATitleInThePlayersLanguageAndKeepsItsClass) {
  OpenMainWindow("en");
  ShowMessageBox("STRING_ERROR_NOTICE", "STRING_CLOSE_CONFIRM_FOR_DOWNLOAD", "STRING_CANCEL",
                 "STRING_CONFIRM", Recorder(), false);
  ASSERT_TRUE(SpinUntil([] { return OpenWindow<MsgBox>() != nullptr; }));
  ShowOptionsBox("STRING_SHUT_OPTION_NOTICE", "shutdown_options",
                 {"STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_EXIT"}, "STRING_CONFIRM",
                 Recorder());
  ASSERT_TRUE(SpinUntil([] { return OpenWindow<OptionsBox>() != nullptr; }));
  auto* predlc = new PreDlcForm(context_);
  ASSERT_TRUE(predlc->Show(owner_, Recorder()));
  auto* setup = new SetupPathForm(context_);
  ASSERT_TRUE(setup->Show(owner_, Recorder()));
  auto* settings = new SettingForm(WindowsDeps{context_, engine_});
  ASSERT_TRUE(settings->Show(owner_, Recorder()));
  struct Case {
    ui::Window* window;
    const char* className;
    const char* titleKey;  // the text the title is in every language
  };
  const std::vector<Case> cases = {
      {owner_, "Launcher", "STRING_GAME_TITLE"},
      {OpenWindow<MsgBox>(), "MsgBox", "STRING_ERROR_NOTICE"},
      {OpenWindow<OptionsBox>(), "OptionsBox", "STRING_GAME_TITLE"},
      {predlc, "PreDlcForm", "STRING_PREDLC_WND_TITLE"},
      {setup, "SetupPathForm", "STRING_INSTALL_GAME"},
      {settings, "SettingForm", "STRING_SETTING"},
  };
  for (const char* code : {"en", "ko"}) {
    SCOPED_TRACE(code);
    // The player picks another language in the settings: the open windows follow.
    ApplyLanguageTask(context_, code);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.className);
      ASSERT_NE(c.window, nullptr);
      const std::string expected = GetLanguageTable().GetStringUtf8(c.titleKey);
      ASSERT_FALSE(expected.empty());
      EXPECT_TRUE(SpinUntil([&] { return XTitle(c.window) == expected; }))
          << "\"" << XTitle(c.window) << "\" instead of \"" << expected << "\"";
      EXPECT_EQ(XClass(c.window), c.className) << "peers find the windows by their class";
    }
  }
  EXPECT_EQ(GetLanguageTable().GetStringUtf8("STRING_GAME_TITLE"), "케스트룬");
}

TEST_F(DialogsOnScreenTest, DialogsAndTheChooserEndWithTheirOwner) {
  OpenMainWindow("en");
  // The chooser over the dialog, and a notice over the dialog too.
  SetupPathForm* setup = OpenSetupWithChooser();
  ASSERT_TRUE(setup->GetFolderDialog().IsOpen());
  GtkWidget* chooser = setup->GetFolderDialog().NativeDialog();
  MessageBoxRequest notice;
  notice.owner = setup->GetWeakFlag();
  notice.hasOwner = true;
  notice.contentKey = "STRING_ERROR_INVALID_DISKSPACE";
  notice.yesKey = "STRING_CONFIRM";
  notice.callback = Recorder();
  ShowMessageBoxRequest(context_, std::move(notice));
  MsgBox* box = OpenWindow<MsgBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetOwner(), setup);
  EXPECT_EQ(OwnerLock::HoldersOf(setup->GetHandle()), 2);
  g_object_ref(chooser);

  // The main window goes: the dialog over it cancels, the box over the dialog answers no,
  // and the chooser goes with the dialog.
  owner_->Close();
  ASSERT_TRUE(SpinUntil([] { return ui::GetWindowList().empty(); }));
  ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 2; }));
  Drain();
  EXPECT_EQ(Answers(), (std::vector<int>{0, 0}));
  EXPECT_FALSE(gtk_widget_get_visible(chooser));
  g_object_unref(chooser);
  owner_ = nullptr;
}

TEST_F(DialogsOnScreenTest, AFolderNameThatIsNotUtf8NeverReachesTheSettings) {
  OpenMainWindow("en");
  const std::string bad = dir_.Sub("\xff\xfe");
  ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
  const std::string before = dir_.Sub("Kestrune Game");
  context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = before; });
  SetupPathForm* setup = OpenSetupWithChooser();
  ASSERT_TRUE(setup->GetFolderDialog().IsOpen());
  GtkWidget* chooser = setup->GetFolderDialog().NativeDialog();
  // No keyboard types such a name; the chooser is pointed at it instead.
  ASSERT_TRUE(SpinUntil([&] {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), bad.c_str());
    gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    const bool there = current && std::string(current) == bad;
    g_free(current);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(SpinUntil([&] { return !setup->GetFolderDialog().IsOpen(); }));
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(context_.settings.GetEnvSettings().gamePath, before);
  EXPECT_EQ(setup->FindControl<ui::Label>("text_set_path")->GetText(), before);
  struct stat st;
  EXPECT_NE(stat(dir_.Sub("save/EnvConfig.json").c_str(), &st), 0) << "nothing was stored";
  EXPECT_TRUE(setup->IsOpen());
  EXPECT_TRUE(setup->IsWindowEnabled());
}

}  // namespace
}  // namespace ktn
