// The install-folder dialog: what it shows when it opens, where a picked folder puts the
// game and how it is stored, the colour of the free room on drives of real sizes (tmpfs),
// its answers, a drive whose room cannot be found, and the names a chooser may hand back.
#include "Launcher/windows/setup_path_form.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/windows/msg_box.h"
#include "Launcher/windows/size_text.h"
#include "Platform/ui/key_codes.h"
#include "Platform/ui/label.h"
#include "support/scoped_tmpfs.h"
#include "windows/dialog_fixture.h"

namespace ktn {
namespace {

using testing_support::ScopedTmpfs;

class SetupPathFormTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // StoredGamePath reads from this folder, and an ASSERT here ends the set-up at once if it
    // cannot be made.
    ASSERT_EQ(mkdir(dir_.Sub("save").c_str(), 0755), 0);
  }

  SetupPathForm* Open(const std::string& gamePath) {
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = gamePath; });
    auto* form = new SetupPathForm(context_);
    if (!form->Show(owner_, Recorder())) return nullptr;
    form->Layout();
    return form;
  }

  // The name must belong to a label of the form, since the found control is used without a null
  // check.
  static std::string LabelText(ui::Window* form, const char* name) {
    return form->FindControl<ui::Label>(name)->GetText();
  }

  // The game folder in "EnvConfig.json"; "" when the file is not there.
  std::string StoredGamePath() {
    std::string text;
    if (!ReadWholeFile(dir_.Sub("save/EnvConfig.json"), text)) return "";
    Json::Value root;
    EXPECT_TRUE(ParseJson(text, root).Ok());
    return root["gamePath"].asString();
  }
};

TEST_F(SetupPathFormTest, OpensWithTheStoredFolderAndTheRoomOnItsDriveAndStoresNothing) {
  // The game folder on this drive is not created here, so the room has to be found for a folder
  // that does not exist yet.
  ScopedTmpfs drive(dir_.Sub("drive"), "5g");
  if (!drive.ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string game = dir_.Sub("drive/Kestrune Game");
  SetupPathForm* form = Open(game);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(LabelText(form, "text_set_path"), game);
  EXPECT_EQ(LabelText(form, "lable_need_space"), "Space required:  4.00G");
  EXPECT_EQ(LabelText(form, "lable_free_space"), "Space available:  5.00G");
  EXPECT_EQ(
      form->FindControl<ui::Label>("lable_free_space")->GetStateTextColor(ui::ControlState::Normal),
      "graya2");
  EXPECT_FALSE(owner_->IsWindowEnabled());
  // Lets pending events run first, so that a late store or message would be seen by the two checks
  // below.
  Drain();
  EXPECT_EQ(StoredGamePath(), "");
  EXPECT_TRUE(port_.LauncherMessages().empty());
}

TEST_F(SetupPathFormTest, APickedFolderGetsTheGameFolderInsideItAndIsStoredAtOnce) {
  struct Case {
    const char* name;
    std::string picked;
    std::string install;
  };
  const std::vector<Case> cases = {
      {"the root takes the folder without a second separator", "/", "/Kestrune Game"},
      {"a folder takes it as a subfolder", dir_.Sub("Games"), dir_.Sub("Games/Kestrune Game")},
      {"a final separator is not doubled", dir_.Sub("Games") + "/",
       dir_.Sub("Games/Kestrune Game")},
      {"a backslash is part of the name", dir_.Sub("My\\Games"),
       dir_.Sub("My\\Games/Kestrune Game")},
  };
  SetupPathForm* form = Open(dir_.Sub("old/Kestrune Game"));
  ASSERT_NE(form, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_.Clear();
    form->ShowPath(c.picked, true);
    EXPECT_EQ(context_.settings.GetEnvSettings().gamePath, c.install);
    EXPECT_EQ(StoredGamePath(), c.install);
    EXPECT_EQ(LabelText(form, "text_set_path"), c.install);
    Drain();
    ASSERT_EQ(port_.LauncherMessages().size(), 1u);
    EXPECT_EQ(port_.LauncherMessages()[0].message, WM_LAUNCHER_STATE_CHANGED);
  }
  // Leaving the dialog afterwards keeps the folder and installs nothing.
  form->HandleKeyDown(ui::kKeyEscape, 0);
  ASSERT_TRUE(SpinUntil([&] { return !Answers().empty(); }));
  EXPECT_EQ(Answers(), std::vector<int>{0});
  EXPECT_EQ(StoredGamePath(), cases.back().install);
}

TEST_F(SetupPathFormTest, TheFreeRoomTurnsRedBelowFourGigabytes) {
  struct Case {
    const char* size;
    const char* shown;
    const char* colour;
  };
  // The limit is compared with the real size, not the rounded text: 4095m is 3.999G, which shows
  // as 4.00G but is still red, while exactly 4g is not. The red cases come first, so the same
  // label must also change back to "graya2".
  const std::vector<Case> cases = {
      {"3g", " 3.00G", "red"},
      {"4095m", " 4.00G", "red"},
      {"4g", " 4.00G", "graya2"},
      {"5g", " 5.00G", "graya2"},
  };
  SetupPathForm* form = Open(dir_.Sub("Kestrune Game"));
  ASSERT_NE(form, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string folder = dir_.Sub(std::string("drive_") + c.size);
    // Each size has its own mount folder, and the drive lasts for one pass of the loop.
    ScopedTmpfs drive(folder, c.size);
    if (!drive.ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
    form->ShowPath(folder, true);
    EXPECT_EQ(LabelText(form, "lable_free_space"),
              FillLanguageText("STRING_INSTALL_FREE_SPACE", c.shown));
    EXPECT_EQ(form->FindControl<ui::Label>("lable_free_space")
                  ->GetStateTextColor(ui::ControlState::Normal),
              c.colour);
  }
}

TEST_F(SetupPathFormTest, InstallAndCancelAnswerOnceWhateverHasTheFocus) {
  struct Case {
    const char* name;
    std::function<void(SetupPathForm*)> act;
    int answer;
  };
  // An answer closes the form, so each case works on a newly opened one.
  const std::vector<Case> cases = {
      {"the install button", [](SetupPathForm* f) { ClickControl(f, "btn_ok"); }, 1},
      {"Return, while the change button has the focus",
       [](SetupPathForm* f) {
         f->FindControl("btn_change")->SetFocus();
         // Return must install rather than press the focused change button, so no folder dialog
         // may open. The second Return must not add another answer. The form is still used after
         // the first one, so it has to outlive its own closing until events run again.
         EXPECT_TRUE(f->HandleKeyDown(ui::kKeyReturn, 0));
         EXPECT_FALSE(f->GetFolderDialog().IsOpen());
         f->HandleKeyDown(ui::kKeyReturn, 0);
       },
       1},
      {"Return, while the close button has the focus",
       [](SetupPathForm* f) {
         f->FindControl("btn_close")->SetFocus();
         f->HandleKeyDown(ui::kKeyReturn, 0);
       },
       1},
      {"the close button", [](SetupPathForm* f) { ClickControl(f, "btn_close"); }, 0},
      {"Esc", [](SetupPathForm* f) { f->HandleKeyDown(ui::kKeyEscape, 0); }, 0},
      {"the system close", [](SetupPathForm* f) { f->OnSysCommand(ui::kSysCommandClose); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers are compared as a whole list; without this the second case would see 1 twice.
    answers_->clear();
    SetupPathForm* form = Open(dir_.Sub("Kestrune Game"));
    ASSERT_NE(form, nullptr);
    c.act(form);
    // Checked before any events run: the owner must be usable again as soon as the dialog has
    // answered.
    EXPECT_TRUE(owner_->IsWindowEnabled());
    ASSERT_TRUE(SettleToMainWindow());
    EXPECT_EQ(Answers(), std::vector<int>{c.answer});
  }
}

// A folder that is merely missing is accepted, as the picks of "Games" above show. A 300-byte name
// part exceeds the usual limit of 255, so the lookup itself fails, and the folder must be neither
// shown nor stored.
TEST_F(SetupPathFormTest, ADriveWhoseRoomCannotBeFoundShowsANoticeAndChangesNothing) {
  SetupPathForm* form = Open(dir_.Sub("Kestrune Game"));
  ASSERT_NE(form, nullptr);
  const std::string before = LabelText(form, "lable_free_space");
  // No file system takes a name part this long.
  form->ShowPath(dir_.Sub(std::string(300, 'a')), true);
  EXPECT_EQ(LabelText(form, "text_set_path"), dir_.Sub("Kestrune Game"));
  EXPECT_EQ(LabelText(form, "lable_free_space"), before);
  EXPECT_EQ(StoredGamePath(), "");
  // The notice opens through the event loop, after ShowPath has returned.
  ASSERT_TRUE(SpinUntil([] { return OpenWindow<MsgBox>() != nullptr; }));
  MsgBox* notice = OpenWindow<MsgBox>();
  EXPECT_EQ(notice->FindControl<ui::Label>("content")->GetText(),
            GetLanguageTable().GetStringUtf8("STRING_ERROR_INVALID_DISKSPACE"));
  EXPECT_TRUE(form->IsOpen()) << "the dialog stays with its previous texts";
}

// A game folder inside the launcher's work folders would have the update patch files onto
// themselves: the dialog tells why in the player's language and keeps the folder it had.
TEST_F(SetupPathFormTest, AFolderInsideTheLaunchersWorkFoldersIsRefusedWithANotice) {
  SetupPathForm* form = Open(dir_.Sub("Kestrune Game"));
  ASSERT_NE(form, nullptr);
  for (const char* work : {"update", "save"}) {
    SCOPED_TRACE(work);
    form->ShowPath(dir_.Sub(work), true);
    EXPECT_EQ(context_.settings.GetEnvSettings().gamePath, dir_.Sub("Kestrune Game"));
    EXPECT_EQ(LabelText(form, "text_set_path"), dir_.Sub("Kestrune Game"));
    EXPECT_EQ(StoredGamePath(), "");
    ASSERT_TRUE(SpinUntil([] { return OpenWindow<MsgBox>() != nullptr; }));
    MsgBox* notice = OpenWindow<MsgBox>();
    const std::string text = GetLanguageTable().GetStringUtf8("STRING_ERROR_GAME_PATH_IN_LAUNCHER");
    EXPECT_NE(text, "STRING_ERROR_GAME_PATH_IN_LAUNCHER");
    EXPECT_EQ(notice->FindControl<ui::Label>("content")->GetText(), text);
    notice->Close();
    ASSERT_TRUE(SpinUntil([] { return OpenWindow<MsgBox>() == nullptr; }));
    EXPECT_TRUE(form->IsOpen());
  }
}

TEST(FolderNameTest, OnlyAbsoluteUtf8NamesWithoutControlCharactersAreUsable) {
  struct Case {
    std::string path;
    bool usable;
  };
  // The bytes ff fe are not valid UTF-8. The last name is valid UTF-8, but c2 85 encodes U+0085, a
  // control character above the ASCII range, so checking single bytes below 0x20 would miss it. A
  // backslash is an ordinary character here.
  const std::vector<Case> cases = {
      {"/home/player/Games", true},
      {"/home/player/게임", true},
      {"/mnt/My\\Games", true},
      {"", false},
      {"Games", false},
      {"/home/\xff\xfe", false},
      {"/home/a\nb", false},
      {"/home/a\tb", false},
      {"/home/a\x7f", false},
      {"/home/a\xc2\x85", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUsableFolderName(c.path), c.usable) << c.path;
}

}  // namespace
}  // namespace ktn
