// The options box: its radio buttons built from the request, and what each way of leaving it
// answers (OK and the system close the chosen index, Esc nothing at all).
#include "Launcher/windows/options_box.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/ui/key_codes.h"
#include "Platform/ui/label.h"
#include "windows/dialog_fixture.h"

namespace ktn {
namespace {

// Each test opens the two-option close question over the owner window, picks options, leaves the
// box in one way and compares the recorded answers. The answer is the index of the chosen option,
// not a yes or no, and leaving with Esc runs no callback. The owner is free again right after the
// act, while answers are read only after SettleToMainWindow or Drain, so that a late or doubled
// one is seen too.
class OptionsBoxTest : public DialogTest {
 protected:
  // The close question of the main window, with the given first choice.
  OptionsBox* Open(int initialIndex = 0) {
    OptionsBoxRequest request;
    request.contentKey = "STRING_SHUT_OPTION_NOTICE";
    request.groupName = "shutdown_options";
    request.optionKeys = {"STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_EXIT"};
    request.initialIndex = initialIndex;
    request.okKey = "STRING_CONFIRM";
    request.callback = Recorder();
    ShowOptionsBoxRequest(context_, std::move(request));
    OptionsBox* box = OpenWindow<OptionsBox>();
    if (box) box->Layout();
    return box;
  }

  // Null when the list is missing or the item at that place is not an Option.
  static ui::Option* OptionAt(OptionsBox* box, size_t index) {
    auto* list = box->FindControl<ui::Box>("option_vlist");
    return list ? dynamic_cast<ui::Option*>(list->GetItemAt(index)) : nullptr;
  }
};

// The options stand in the order of optionKeys, and each carries its index as text in its data id,
// "0" and "1" here. The shared group name is what makes them radio buttons, of which one is
// selected at a time.
TEST_F(OptionsBoxTest, BuildsOneRadioPerOptionInOneGroup) {
  OptionsBox* box = Open();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->FindControl<ui::Label>("content")->GetText(),
            GetLanguageTable().GetStringUtf8("STRING_SHUT_OPTION_NOTICE"));
  ASSERT_EQ(box->FindControl<ui::Box>("option_vlist")->GetCount(), 2u);
  const char* keys[] = {"STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_EXIT"};
  for (size_t i = 0; i < 2; ++i) {
    ui::Option* option = OptionAt(box, i);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->GetText(), GetLanguageTable().GetStringUtf8(keys[i]));
    EXPECT_EQ(option->GetGroup(), "shutdown_options");
    EXPECT_EQ(option->GetDataID(), std::to_string(i));
    EXPECT_EQ(option->IsSelected(), i == 0);
  }
  EXPECT_EQ(box->GetFocus(), box->FindControl("btn_ok"));
  EXPECT_FALSE(owner_->IsWindowEnabled());
}

TEST_F(OptionsBoxTest, OkAndTheSystemCloseGiveTheChosenIndexEscGivesNothing) {
  struct Case {
    const char* name;
    int initialIndex;
    std::function<void(OptionsBox*)> act;
    // Empty when the callback must not run at all.
    std::vector<int> answers;
  };
  // Moves the choice from 0 to 1, so that an answer of 1 proves that the box reports the present
  // choice and not the initial index.
  auto chooseSecond = [](OptionsBox* b) { ClickControl(b, OptionAt(b, 1)); };
  const std::vector<Case> cases = {
      {"OK untouched", 0, [](OptionsBox* b) { ClickControl(b, "btn_ok"); }, {0}},
      {"second option, then OK",
       0,
       [&](OptionsBox* b) {
         chooseSecond(b);
         ClickControl(b, "btn_ok");
       },
       {1}},
      {"second option, then the system close",
       0,
       [&](OptionsBox* b) {
         chooseSecond(b);
         b->OnSysCommand(ui::kSysCommandClose);
       },
       {1}},
      {"second option, then Esc",
       0,
       [&](OptionsBox* b) {
         chooseSecond(b);
         // Esc drops the choice already made: the key is handled and the box closes, but the
         // caller hears nothing.
         EXPECT_TRUE(b->HandleKeyDown(ui::kKeyEscape, 0));
       },
       {}},
      {"Return on the focused OK answers once",
       0,
       [&](OptionsBox* b) {
         chooseSecond(b);
         b->FindControl("btn_ok")->SetFocus();
         // Unlike in the message box, Return presses the focused OK button here. The second Return
         // and the system close come after the answer and must not add another, so the list is
         // {1}.
         b->HandleKeyDown(ui::kKeyReturn, 0);
         b->HandleKeyDown(ui::kKeyReturn, 0);
         b->OnSysCommand(ui::kSysCommandClose);
       },
       {1}},
      {"an initial index outside the list selects nothing and stays",
       5,
       [](OptionsBox* b) {
         // With two options, index 5 matches neither, so none is selected. OK then hands back the
         // 5 unchanged, and a callback must be ready for an index outside its list.
         EXPECT_FALSE(OptionAt(b, 0)->IsSelected());
         EXPECT_FALSE(OptionAt(b, 1)->IsSelected());
         ClickControl(b, "btn_ok");
       },
       {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_->clear();
    OptionsBox* box = Open(c.initialIndex);
    ASSERT_NE(box, nullptr);
    c.act(box);
    EXPECT_TRUE(owner_->IsWindowEnabled()) << "every way out gives the owner back at once";
    // Lets the queued tasks run before the answers are read; without it the Esc case would pass
    // even if an answer were still on its way.
    ASSERT_TRUE(SettleToMainWindow());
    EXPECT_EQ(Answers(), c.answers);
  }
}

TEST_F(OptionsBoxTest, ARequestWithoutAWindowToShowItOverAnswersNothing) {
  // With no main window the request opens nothing and its callback never runs. This differs from
  // the message box, which answers 0 in that case, so a caller must not wait for this callback.
  context_.windows.mainWindow = 0;
  EXPECT_EQ(Open(), nullptr);
  Drain();
  EXPECT_TRUE(Answers().empty()) << "nobody chose an option";
  EXPECT_TRUE(owner_->IsWindowEnabled());
}

}  // namespace
}  // namespace ktn
