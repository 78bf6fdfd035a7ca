// The tray backends (the recording fake and GtkStatusIcon with its menu) and the folder
// chooser, whose answer arrives later from the main loop.
#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with names in gtest.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Platform/system/x11_bridge.h"
#include "Platform/ui/folder_chooser.h"
#include "Platform/ui/skin_builder.h"
#include "Platform/ui/tray_backend.h"
#include "Platform/ui/window.h"
#include "support/fake_tray_backend.h"
#include "support/main_loop.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace {

using testing_support::SpinUntil;

// Plays the user against a tray icon, its pop-up menu and a folder dialog on a virtual X server,
// next to a fake tray that records calls. The environment below starts that server, keeps it in
// this pointer and then starts GTK, so the GTK tests find a display ready. Menu activations and
// dialog responses are emitted directly; SpinUntil then turns the main loop until their effect
// shows.
testing_support::XvfbDisplay* g_xvfb = nullptr;

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Xlib wants its thread setup before any other Xlib call, so this precedes the display and
    // GTK.
    platform::InitX11Threads();
    // The file chooser keeps its settings in memory, not in the desktop's settings store.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // gtk_init_check opens the default display, so the server has to run by then.
    g_xvfb = new testing_support::XvfbDisplay;
    ASSERT_TRUE(g_xvfb->ok());
    // Works only before GTK is initialised; without it GDK could pick Wayland on a desktop that
    // offers it.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    delete g_xvfb;
    g_xvfb = nullptr;
  }
};
// gtest takes ownership of the environment and deletes it, so nothing here may. Registration
// happens during static initialisation, before the tests run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// The menu items of the pop-up menus now shown.
std::vector<GtkWidget*> ShownMenuItems() {
  std::vector<GtkWidget*> items;
  // The caller owns the list but not the windows in it, hence g_list_free alone.
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
    // GTK puts a menu inside a toplevel window of its own. The mapped check leaves out menus that
    // are built but not on screen.
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
    GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
    // The widgets are borrowed from the menu, so the result is good only while that menu lives.
    for (GList* e = entries; e; e = e->next) items.push_back(GTK_WIDGET(e->data));
    g_list_free(entries);
  }
  g_list_free(tops);
  return items;
}

TEST(TrayTest, FakeRecordsAndRaisesWhatTheProgramAsked) {
  testing_support::FakeTrayBackend tray;
  int doubles = 0;
  int rights = 0;
  tray.SetCallbacks([&] { ++doubles; }, [&] { ++rights; });
  // With no icon created yet, a double click must not reach the callback, though it is already
  // set.
  tray.DoubleClick();
  EXPECT_EQ(doubles, 0);
  ASSERT_TRUE(tray.Create("png", "Launcher"));
  tray.DoubleClick();
  tray.RightClick();
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(rights, 1);
  int chosen = -1;
  tray.ShowMenu({{1, "Open"}, {2, "Exit"}}, [&](int id) { chosen = id; });
  EXPECT_TRUE(tray.menu_open());
  EXPECT_TRUE(tray.ChooseMenuItem(2));
  EXPECT_EQ(chosen, 2);
  // The first choice closed the menu, so even an id that was offered is now refused.
  EXPECT_FALSE(tray.ChooseMenuItem(1));
  tray.SetBalloonResult(false);
  // The preset result comes back to the caller, yet the balloon is recorded all the same.
  EXPECT_FALSE(tray.ShowBalloon("Title", "Text", true));
  ASSERT_EQ(tray.balloons().size(), 1u);
  EXPECT_EQ(tray.balloons()[0].text, "Text");
  tray.Remove();
  EXPECT_FALSE(tray.IsCreated());
}

TEST(TrayTest, StatusIconShowsItsMenuAndReportsTheChosenItem) {
  auto tray = ui::CreateGtkTrayBackend("ktn-test");
  // Bytes that are no image fail without spoiling the object: the same backend is created properly
  // next.
  EXPECT_FALSE(tray->Create("not a png", "Launcher"));
  EXPECT_FALSE(tray->IsCreated());
  ASSERT_TRUE(tray->Create(testing_support::SolidPng(16, 16, 0x1A80E6), "Launcher"));
  EXPECT_TRUE(tray->IsCreated());
  tray->SetTooltip("Launcher 2");

  std::vector<int> chosen;
  tray->ShowMenu({{40001, "Open"}, {40002, "Exit"}}, [&](int id) { chosen.push_back(id); });
  ASSERT_TRUE(SpinUntil([] { return ShownMenuItems().size() == 2; }));
  std::vector<GtkWidget*> items = ShownMenuItems();
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Open");
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[1])), "Exit");
  gtk_menu_item_activate(GTK_MENU_ITEM(items[1]));
  // No loop turn lies between activation and this check, so the callback has to run inside the
  // activation, and once only.
  EXPECT_EQ(chosen, (std::vector<int>{40002}));
  tray->Remove();
  EXPECT_FALSE(tray->IsCreated());
}

class FolderChooserTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(dir_.Sub("Game").c_str(), 0755), 0); }
  testing_support::TempDir dir_;
};

TEST_F(FolderChooserTest, AnswersFromTheMainLoopWithTheChosenFolder) {
  for (bool accept : {true, false}) {
    ui::FolderChooser chooser;
    std::vector<std::pair<bool, std::string>> answers;
    ASSERT_TRUE(
        chooser.Show(nullptr, "Select the game folder", dir_.Sub("Game"),
                     [&](bool ok, const std::string& path) { answers.emplace_back(ok, path); }));
    // A second Show while the dialog is open is refused, and the title checked below shows that
    // the first dialog was left as it was.
    EXPECT_FALSE(chooser.Show(nullptr, "again", "", [](bool, const std::string&) {}));
    GtkWidget* dialog = chooser.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Select the game folder");
    // GTK's chooser changes folder asynchronously, so accepting before this holds could answer
    // with another path.
    ASSERT_TRUE(SpinUntil([&] {
      gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      bool there = current && std::string(current) == dir_.Sub("Game");
      g_free(current);
      return there;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    // Posted, never run inside the response.
    EXPECT_TRUE(answers.empty());
    // The chooser counts as closed from the response on, although its answer is still waiting in
    // the main loop.
    EXPECT_FALSE(chooser.IsOpen());
    ASSERT_TRUE(SpinUntil([&] { return !answers.empty(); }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, accept);
    if (accept) {
      EXPECT_EQ(answers[0].second, dir_.Sub("Game"));
    } else {
      EXPECT_TRUE(answers[0].second.empty());
    }
  }
}

TEST_F(FolderChooserTest, AGoneOwnerOfTheChooserGetsNoAnswer) {
  int answers = 0;
  auto chooser = std::make_unique<ui::FolderChooser>();
  ASSERT_TRUE(
      chooser->Show(nullptr, "t", dir_.path(), [&](bool, const std::string&) { ++answers; }));
  gtk_dialog_response(GTK_DIALOG(chooser->dialog()), GTK_RESPONSE_CANCEL);
  // The answer is already posted here; destroying the owner has to withdraw it, or it would run
  // for an object that is gone.
  chooser.reset();
  // The condition never holds, so the loop turns for the full 200 ms and a late answer would have
  // time to arrive.
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(answers, 0);

  chooser = std::make_unique<ui::FolderChooser>();
  ASSERT_TRUE(
      chooser->Show(nullptr, "t", dir_.path(), [&](bool, const std::string&) { ++answers; }));
  // This time the dialog is still open: destroying its owner must not be reported as a cancel
  // either.
  chooser.reset();
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(answers, 0);
}

}  // namespace
