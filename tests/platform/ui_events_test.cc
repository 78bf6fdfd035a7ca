// Events without a display: bubbling to the parents, weak binding, option groups, list
// boxes, the number edit, input through a headless window, closing and the window list.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/ui/key_codes.h"
#include "Platform/ui/label.h"
#include "Platform/ui/list_box.h"
#include "Platform/ui/rich_edit.h"
#include "Platform/ui/skin_builder.h"
#include "Platform/ui/window.h"
#include "platform/skin_text_window.h"

namespace {

using ui::EventArgs;
using ui::UiEventType;

// Runs what is ready on the default main context and returns as soon as nothing is. FALSE means it
// doesn't block, so a timer that isn't due yet stays where it is. Tests call it to let a posted
// close happen.
void RunPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A headless window that tells when it goes.
class TextWindow : public testing_support::SkinTextWindow {
 public:
  using SkinTextWindow::SkinTextWindow;
  void OnDestroyed() override { ++on_destroyed; }

  int on_destroyed = 0;
  // Shared so that a test can copy the pointer before closing the window and still read the flag
  // after the window itself has been deleted.
  std::shared_ptr<bool> destroyed_flag = std::make_shared<bool>(false);

 protected:
  // Protected, so test code can neither delete such a window nor put one on the stack. The tests
  // create it with new and leave its end to the kit, which deletes it after Close.
  ~TextWindow() override { *destroyed_flag = true; }
};

// Needs no members of its own: what counts is its lifetime, since handlers bound to it go quiet
// when it is destroyed.
class Owner : public platform::SupportWeakCallback {};

class EventsTest : public ::testing::Test {
 protected:
  // Close only posts, so many windows are still alive when the test body ends. They are let go
  // here, so that the next test doesn't find them in the window list. The hook is cleared because
  // it refers to a local of the test that set it.
  void TearDown() override {
    RunPending();
    ui::SetTopWindowHook(nullptr);
  }
};

TEST_F(EventsTest, EventsBubbleToTheParentsUntilAHandlerStopsThem) {
  ui::SkinBuilder builder;
  std::unique_ptr<ui::Box> root = builder.BuildWindowFromText(
      R"(<Window><VBox name="root"><HBox name="row"><Button name="b"/></HBox></VBox></Window>)",
      nullptr);
  ASSERT_NE(root, nullptr);
  auto* button = root->FindSubControl<ui::Button>("b");
  std::vector<std::string> order;
  // Makes a handler that logs its own label and the sender. who and go_on are captured by value
  // because they are parameters of a call that has ended long before the handler runs. The sender
  // stays the button all the way up, which is why the row logs "row:b".
  auto record = [&](const char* who, bool go_on) {
    return [&order, who, go_on](const EventArgs& args) {
      order.push_back(std::string(who) + ":" + args.sender->GetName());
      return go_on;
    };
  };
  button->AttachClick(record("button", true));
  root->FindByName("row")->AttachClick(record("row", true));
  root->AttachClick(record("root", true));
  // Must stay silent during the click; an event matched to the wrong type would add
  // "root-select:b" to the log.
  root->AttachEvent(UiEventType::Select, record("root-select", true));
  // SendEvent passes on the outcome: true when the handlers let the event through, false further
  // down, where the row stops it.
  EXPECT_TRUE(button->SendEvent(UiEventType::Click));
  EXPECT_EQ(order, (std::vector<std::string>{"button:b", "row:b", "root:b"}));

  order.clear();
  // Takes away the row's first click handler; otherwise "row:b" would be logged again beside
  // "row-stop:b".
  root->FindByName("row")->DetachEvent(UiEventType::Click);
  root->FindByName("row")->AttachClick(record("row-stop", false));
  EXPECT_FALSE(button->SendEvent(UiEventType::Click));
  EXPECT_EQ(order, (std::vector<std::string>{"button:b", "row-stop:b"}));
}

// Covers two ways of tying a handler to an owner, which behave differently once the owner is gone:
// binding through AttachEvent lets the event pass, while a callback wrapped by ToWeakCallback
// answers with its default value.
TEST_F(EventsTest, WeaklyBoundHandlersOfAGoneOwnerAreNotCalled) {
  ui::VBox box;
  auto* button = box.Add(std::make_unique<ui::Button>());
  int weak_calls = 0;
  int wrapped_calls = 0;
  int parent_calls = 0;
  auto owner = std::make_unique<Owner>();
  button->AttachEvent(UiEventType::Click, *owner, [&](const EventArgs&) {
    ++weak_calls;
    return true;
  });
  box.AttachClick(owner->ToWeakCallback([&](const EventArgs&) {
    ++wrapped_calls;
    return true;
  }));
  // Attached to the same box after the wrapped handler, so it tells whether that one let the event
  // go on. It counts the first click, when the owner was alive, and not the second.
  box.AttachClick([&](const EventArgs&) {
    ++parent_calls;
    return true;
  });
  button->SendEvent(UiEventType::Click);
  EXPECT_EQ(weak_calls, 1);
  EXPECT_EQ(wrapped_calls, 1);
  owner.reset();
  button->SendEvent(UiEventType::Click);
  EXPECT_EQ(weak_calls, 1);
  EXPECT_EQ(wrapped_calls, 1);
  // The gone owner's handler on the button lets the event go on; the wrapped one answers
  // false (its default), which stops it.
  EXPECT_EQ(parent_calls, 1);
}

// Removing the sender in the middle of an event must not break the bubbling. The button is out of
// the box when its handler returns, yet the box still has to hear the click, so the way up can't
// depend on the button still being in the tree.
TEST_F(EventsTest, AHandlerMayRemoveTheControlThatRaisedTheEvent) {
  ui::VBox box;
  auto* button = box.Add(std::make_unique<ui::Button>());
  button->SetName("b");
  bool parent_reached = false;
  button->AttachClick([&](const EventArgs& args) {
    box.Remove(args.sender);
    return true;
  });
  box.AttachClick([&](const EventArgs&) {
    parent_reached = true;
    return true;
  });
  button->SendEvent(UiEventType::Click);
  EXPECT_EQ(box.GetCount(), 0u);
  EXPECT_TRUE(parent_reached);
}

// Option a sits in a box of its own while b is a direct child of the outer box, so a group is held
// together by its name and not by a common parent. The option in group "update" must keep its
// selection throughout.
TEST_F(EventsTest, SelectingAnOptionUnselectsTheOthersOfItsGroupOnly) {
  ui::SkinBuilder builder;
  std::unique_ptr<ui::Box> root(builder.BuildWindowFromText(R"(<Window><VBox>
      <HBox><Option name="a" group="close" selected="true"/></HBox>
      <Option name="b" group="close"/>
      <Option name="other" group="update" selected="true"/>
      <CheckBox name="chk"/>
    </VBox></Window>)",
                                                            nullptr));
  ASSERT_NE(root, nullptr);
  auto* a = root->FindSubControl<ui::Option>("a");
  auto* b = root->FindSubControl<ui::Option>("b");
  auto* other = root->FindSubControl<ui::Option>("other");
  std::vector<std::string> events;
  // The handlers are attached after the tree is built, so the selections made by the skin text
  // don't appear in the log.
  for (ui::Option* o : {a, b, other}) {
    o->AttachEvent(UiEventType::Select, [&events](const EventArgs& e) {
      events.push_back("select:" + e.sender->GetName());
      return true;
    });
    o->AttachEvent(UiEventType::Unselect, [&events](const EventArgs& e) {
      events.push_back("unselect:" + e.sender->GetName());
      return true;
    });
  }
  // The second argument decides about events. With false both options change state and nothing is
  // logged, neither for b nor for a, which loses its selection.
  b->Selected(true, false);
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(a->IsSelected());
  EXPECT_TRUE(other->IsSelected());
  EXPECT_TRUE(events.empty());
  // With events on, the option that loses the selection reports before the one that gains it.
  a->Selected(true, true);
  EXPECT_EQ(events, (std::vector<std::string>{"unselect:b", "select:a"}));

  auto* chk = root->FindSubControl<ui::CheckBox>("chk");
  // A check box can be switched off directly, without another control taking over the selection.
  chk->Selected(true, true);
  chk->Selected(false, true);
  EXPECT_FALSE(chk->IsSelected());
}

TEST_F(EventsTest, ListBoxInsertRemoveAndSelection) {
  ui::ListBox list;
  std::vector<std::pair<uintptr_t, intptr_t>> selects;
  // Just one pair is expected at the end, {1, -1}, from SelectItem(1) when nothing was selected;
  // -1 is also what GetCurSel answers without a selection. The selection made with its flags off,
  // the removal of the selected element and the refused calls must add nothing.
  list.AttachSelect([&](const EventArgs& e) {
    selects.emplace_back(e.wParam, e.lParam);
    return true;
  });
  for (int i = 0; i < 3; ++i) {
    auto* e = list.InsertItem(std::make_unique<ui::ListContainerElement>(), static_cast<size_t>(i));
    ASSERT_NE(e, nullptr);
    e->SetName("e" + std::to_string(i));
  }
  // An empty pointer is refused and takes no place, as the count of 3 further down confirms.
  EXPECT_EQ(list.Add(std::unique_ptr<ui::Control>()), nullptr);
  EXPECT_TRUE(list.SelectItem(1));
  auto* e1 = dynamic_cast<ui::ListContainerElement*>(list.GetItemAt(1));
  EXPECT_TRUE(e1->IsSelected());
  // The insertion itself ties the element to the list and tells it its index; the test sets
  // neither.
  EXPECT_EQ(e1->GetOwner(), &list);
  EXPECT_EQ(e1->GetIndex(), 1);
  // Inserting before the selection moves it along.
  auto* front = list.InsertItem(std::make_unique<ui::ListContainerElement>(), 0);
  ASSERT_NE(front, nullptr);
  front->SetName("front");
  EXPECT_EQ(list.GetCurSel(), 2);
  EXPECT_EQ(list.GetItemAt(2), e1);
  // The selection moves from e1 to the front element without an entry in selects.
  EXPECT_TRUE(list.SelectItem(0, false, false));
  EXPECT_FALSE(e1->IsSelected());
  // Removing the selected element leaves no selection instead of passing it to a neighbour. Four
  // elements become three.
  EXPECT_TRUE(list.Remove(front));
  EXPECT_EQ(list.GetCurSel(), -1);
  EXPECT_EQ(list.GetCount(), 3u);
  // Index 7 here and 9 on the next line lie beyond the three elements; both calls answer false and
  // change nothing.
  EXPECT_FALSE(list.RemoveAt(7));
  EXPECT_FALSE(list.SelectItem(9));
  list.RemoveAll();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(selects, (std::vector<std::pair<uintptr_t, intptr_t>>{{1, -1}}));
}

// Follows one number edit through typing, keys, a long paste and the loss of focus, with a log of
// the events it raises, and then a plain edit that takes any text.
TEST_F(EventsTest, NumberEditTakesDigitsOnlyAndRaisesChangeKillFocusAndReturn) {
  auto* window = new TextWindow(R"(<Window size="300,100"><VBox>
      <RichEdit name="speed" number="true" wantreturnmsg="true" height="30" limittext="12"/>
      <RichEdit name="free" height="30"/>
      <Button name="other" height="30"/>
    </VBox></Window>)");
  ASSERT_TRUE(window->CreateHeadless(nullptr, "EditTest"));
  auto* edit = window->FindControl<ui::RichEdit>("speed");
  ASSERT_NE(edit, nullptr);
  std::vector<std::string> log;
  for (UiEventType type : {UiEventType::TextChange, UiEventType::KillFocus, UiEventType::Return}) {
    // The text is read while the event is being handled, so the log also shows that a TextChange
    // comes after the text has changed.
    edit->AttachEvent(type, [&log, edit](const EventArgs& e) {
      log.push_back(std::to_string(static_cast<int>(e.type)) + ":" + edit->GetText());
      return true;
    });
  }
  // A click gives it the focus; typed keys go to the focused control.
  window->HandleButtonDown({10, 10});
  // The point lies in the first edit, which covers the top 30 pixels of the box.
  window->HandleButtonUp({10, 10});
  ASSERT_TRUE(edit->IsFocused());
  window->HandleChar("1");
  window->HandleChar("a");
  window->HandleChar("2");
  window->HandleChar("3x");
  window->HandleChar("45");
  // "1", "2" and "45" got in. The "3" of "3x" did not, because a piece of input is taken or
  // refused as a whole.
  EXPECT_EQ(edit->GetText(), "1245");
  // From "1245" Backspace leaves "124"; Home moves the caret to the front, so "9" gives "9124".
  // Return then raises its own event with the text unchanged.
  window->HandleKeyDown(ui::kKeyBackSpace, 0);
  window->HandleKeyDown(ui::kKeyHome, 0);
  window->HandleChar("9");
  window->HandleKeyDown(ui::kKeyReturn, 0);
  // Twenty digits pasted stop at the limit.
  window->HandleKeyDown(ui::kKeyEnd, 0);
  // "9124" uses 4 of the 12 characters allowed, so the first 8 of the 20 digits fit. Being too
  // long cuts the input short, whereas a wrong character rejects it.
  window->HandleChar("12345678901234567890");
  EXPECT_EQ(edit->GetText(), "912412345678");
  // Setting the text from code raises no TextChange: the log goes straight from the pasted text to
  // the KillFocus entry, which already shows "100".
  edit->SetText("100");
  // The two edits take up 60 pixels, so y = 80 falls on the button and the edit loses the focus.
  window->HandleButtonDown({10, 80});
  EXPECT_FALSE(edit->IsFocused());
  // "a" and "3x" hold a non-digit and are refused whole.
  EXPECT_EQ(log, (std::vector<std::string>{"44:1", "44:12", "44:1245", "44:124", "44:9124",
                                           "45:9124", "44:912412345678", "37:100"}));

  auto* free_edit = window->FindControl<ui::RichEdit>("free");
  free_edit->SetFocus();
  window->HandleChar("한국어 a");
  EXPECT_EQ(free_edit->GetText(), "한국어 a");
  // The three presses remove "a", the space and the last syllable. Each Hangul syllable takes
  // three bytes in UTF-8, so Backspace has to delete whole characters; byte by byte it would leave
  // a broken one.
  window->HandleKeyDown(ui::kKeyBackSpace, 0);
  window->HandleKeyDown(ui::kKeyBackSpace, 0);
  window->HandleKeyDown(ui::kKeyBackSpace, 0);
  EXPECT_EQ(free_edit->GetText(), "한국");
  window->Close();
}

// Runs a table of key sequences against one edit and compares both the text and the part left
// selected. An action that replaces or deletes a selection must also end it.
TEST_F(EventsTest, TheEditSelectsAllAndWhatIsTypedReplacesTheSelection) {
  constexpr unsigned kShift = ui::kModifierShift;
  constexpr unsigned kCtrl = ui::kModifierControl;
  // A single input: a key with its modifiers, or, when key is 0, a text sent as if typed or
  // pasted.
  struct Step {
    int key;  // 0: type the text instead
    unsigned modifiers;
    const char* text;
  };
  // start is set from code before the steps. selected is the text the selection has to cover at
  // the end, where an empty string means that nothing is selected.
  struct Case {
    const char* name;
    const char* start;
    std::vector<Step> steps;
    const char* result;
    const char* selected;
  };
  // The cases count on the caret being at the end after SetText. From "10240", Left puts it before
  // the last 0, Shift+Home then selects "1024", and typing 9 gives "90". In the last case
  // Shift+Left twice selects "56"; with those gone, 4 of the 8 characters allowed are free, so
  // "98765" is cut to "9876" and the result is "12349876".
  const std::vector<Case> cases = {
      {"Ctrl+A then digits replace the value",
       "10240",
       {{ui::kKeyA, kCtrl, ""}, {0, 0, "50"}},
       "50",
       ""},
      {"Ctrl+Shift+A selects all too",
       "10240",
       {{ui::kKeyCapitalA, kCtrl | kShift, ""}},
       "10240",
       "10240"},
      {"a refused character keeps the selection and the text",
       "10240",
       {{ui::kKeyA, kCtrl, ""}, {0, 0, "x"}},
       "10240",
       "10240"},
      {"Backspace deletes the selection",
       "10240",
       {{ui::kKeyA, kCtrl, ""}, {ui::kKeyBackSpace, 0, ""}},
       "",
       ""},
      {"Delete deletes the selection",
       "10240",
       {{ui::kKeyHome, 0, ""},
        {ui::kKeyRight, kShift, ""},
        {ui::kKeyRight, kShift, ""},
        {ui::kKeyDelete, 0, ""}},
       "240",
       ""},
      {"Shift+Home selects back to the start, typing replaces it",
       "10240",
       {{ui::kKeyLeft, 0, ""}, {ui::kKeyHome, kShift, ""}, {0, 0, "9"}},
       "90",
       ""},
      {"Shift+End selects to the end",
       "10240",
       {{ui::kKeyHome, 0, ""}, {ui::kKeyRight, 0, ""}, {ui::kKeyEnd, kShift, ""}},
       "10240",
       "0240"},
      {"an arrow without Shift ends the selection at its side",
       "10240",
       {{ui::kKeyA, kCtrl, ""}, {ui::kKeyLeft, 0, ""}, {0, 0, "7"}},
       "710240",
       ""},
      {"a paste replaces the selection, the limit counts what is left",
       "123456",
       {{ui::kKeyEnd, 0, ""},
        {ui::kKeyLeft, kShift, ""},
        {ui::kKeyLeft, kShift, ""},
        {0, 0, "98765"}},
       "12349876",
       ""},
  };
  auto* window = new TextWindow(R"(<Window size="300,100"><VBox>
      <RichEdit name="speed" number="true" height="30" limittext="8"/>
    </VBox></Window>)");
  ASSERT_TRUE(window->CreateHeadless(nullptr, "EditTest"));
  auto* edit = window->FindControl<ui::RichEdit>("speed");
  ASSERT_NE(edit, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same edit serves all the cases, so this also has to drop whatever selection the case
    // before left behind.
    edit->SetText(c.start);
    // Characters and keys go to the focused control, so without the focus the steps would not
    // reach the edit.
    edit->SetFocus();
    for (const Step& step : c.steps) {
      if (step.key == 0) {
        window->HandleChar(step.text);
      } else {
        window->HandleKeyDown(step.key, step.modifiers);
      }
    }
    EXPECT_EQ(edit->GetText(), c.result);
    const std::string text = edit->GetText();
    // The selection bounds are used as byte offsets here, which fits because this edit holds
    // nothing but digits of one byte each.
    EXPECT_EQ(
        text.substr(edit->GetSelectionStart(), edit->GetSelectionEnd() - edit->GetSelectionStart()),
        c.selected);
  }
  // Setting the text from code and losing the focus leave nothing selected.
  window->HandleKeyDown(ui::kKeyA, kCtrl);
  // Makes sure there is a selection to lose; otherwise the next check would pass without showing
  // anything.
  ASSERT_TRUE(edit->HasSelection());
  // The point lies below the edit, which is 30 pixels high, so the press takes the focus away.
  window->HandleButtonDown({10, 80});
  EXPECT_FALSE(edit->HasSelection());
  edit->SetFocus();
  window->HandleKeyDown(ui::kKeyA, kCtrl);
  edit->SetText("100");
  EXPECT_FALSE(edit->HasSelection());
  window->Close();
}

// Sends raw pointer input to a window without a display and logs what bubbles up to the root. The
// left button covers x from 0 to 100; the disabled one lies to its right.
TEST_F(EventsTest, ClicksThroughAHeadlessWindowAndDisabledControls) {
  auto* window = new TextWindow(R"(<Window size="200,100"><HBox>
      <Button name="ok" width="100"/><Button name="off" enabled="false"/>
    </HBox></Window>)");
  ASSERT_TRUE(window->CreateHeadless(nullptr, "ClickTest"));
  std::vector<std::string> log;
  // Attached to the root, these handlers hear the events of the controls inside it, and the
  // sender's name tells them apart.
  window->GetRoot()->AttachEvent(UiEventType::MouseEnter, [&](const EventArgs& e) {
    log.push_back("enter:" + e.sender->GetName());
    return true;
  });
  window->GetRoot()->AttachEvent(UiEventType::ButtonDown, [&](const EventArgs& e) {
    log.push_back("down:" + e.sender->GetName());
    return true;
  });
  window->GetRoot()->AttachClick([&](const EventArgs& e) {
    log.push_back("click:" + e.sender->GetName());
    return true;
  });
  // The pointer enters the button once. The presses that follow at the same point must not log
  // another enter.
  window->HandleMouseMove({50, 50});
  window->HandleButtonDown({50, 50});
  window->HandleButtonUp({50, 50});
  // Released outside: no click.
  window->HandleButtonDown({50, 50});
  // The press began on "ok" and ends over "off", so neither of them gets a click.
  window->HandleButtonUp({150, 50});
  // A disabled control takes no press, and the press isn't handed to the box behind it either, as
  // that would log a "down:" entry.
  window->HandleButtonDown({150, 50});
  window->HandleButtonUp({150, 50});
  EXPECT_EQ(log, (std::vector<std::string>{"enter:ok", "down:ok", "click:ok", "down:ok"}));
  window->Close();
}

// Two nested lists decide who takes the wheel. The inner one does when its scroll bar is shown;
// without a bar the movement goes to the outer one. The keyboard setting varies across the rows
// and must make no difference.
TEST_F(EventsTest, TheWheelScrollsAListWithAScrollBarWhateverItsKeyboardSetting) {
  struct Case {
    bool keyboard;
    bool bar;
    // True when the inner list has to move, false when the outer one has to move in its place.
    bool inner_scrolls;
  } cases[] = {
      {true, true, true}, {false, true, true}, {true, false, false}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("keyboard ") + (c.keyboard ? "on" : "off") + ", bar " +
                 (c.bar ? "on" : "off"));
    // Both lists have room to move by 20: the inner one holds 160 pixels of content in a height of
    // 100, the outer one 180 in the same height. A position of 0 therefore means that the wheel
    // went to the other list.
    auto* window = new TextWindow(R"(<Window size="100,100">
      <ListBox name="outer" vscrollunit="10">
        <ListBox name="inner" height="100" vscrollunit="10">
          <Control height="80"/><Control height="80"/>
        </ListBox>
        <Control height="80"/>
      </ListBox></Window>)");
    ASSERT_TRUE(window->CreateHeadless(nullptr, "WheelTest"));
    auto* inner = window->FindControl<ui::ListBox>("inner");
    auto* outer = window->FindControl<ui::ListBox>("outer");
    inner->SetKeyboardEnabled(c.keyboard);
    inner->SetScrollBarVisible(c.bar);
    // Two notches at a vscrollunit of 10 make 20 pixels, and a positive count scrolls down.
    window->HandleScroll({50, 50}, 2);
    // Both positions are checked, so a wheel turn that moved both lists at once would fail too.
    EXPECT_EQ(inner->GetScrollPos().cy, c.inner_scrolls ? 20 : 0);
    EXPECT_EQ(outer->GetScrollPos().cy, c.inner_scrolls ? 0 : 20);
    window->Close();
  }
}

// Takes each control through hovering, pressing, releasing inside and releasing outside, and
// samples its state along the way. The label shows that a control may click without changing its
// look.
TEST_F(EventsTest, ButtonsListElementsAndCombosShowThePointer) {
  auto* window = new TextWindow(R"(<Window size="400,50"><HBox>
      <Button name="button" width="100"/>
      <ListBox name="list" width="100"><ListContainerElement name="element"/></ListBox>
      <Combo name="combo" width="100"/>
      <Label name="label" width="100"/>
    </HBox></Window>)");
  ASSERT_TRUE(window->CreateHeadless(nullptr, "PointerTest"));
  std::vector<std::string> clicks;
  window->GetRoot()->AttachClick([&](const EventArgs& e) {
    clicks.push_back(e.sender->GetName());
    return true;
  });
  using State = ui::ControlState;
  struct Case {
    const char* name;
    // Whether the control goes through the hot and pushed states; if not, it has to stay Normal in
    // all four samples.
    bool shows;
  } cases[] = {{"button", true}, {"element", true}, {"combo", true}, {"label", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Control* control = window->FindControl(c.name);
    ASSERT_NE(control, nullptr);
    // The controls are 100 wide and the window is 50 high, so this is the middle of the control.
    // It is computed from the laid out position, so the order in the skin doesn't matter.
    const ui::UiPoint inside{control->GetPos().left + 50, 25};
    std::vector<State> seen;
    window->HandleMouseMove(inside);
    seen.push_back(control->GetState());
    window->HandleButtonDown(inside);
    seen.push_back(control->GetState());
    window->HandleButtonUp(inside);
    seen.push_back(control->GetState());
    window->HandleButtonDown(inside);
    // Released below the window, so the second press gives no click, and a control appears at most
    // once in clicks.
    window->HandleButtonUp({inside.x, 100});
    // Ends the hover, so this control returns to Normal before its last sample and the next one
    // starts without a pointer over it.
    window->HandleMouseLeave();
    seen.push_back(control->GetState());
    const std::vector<State> shown{State::Hot, State::Pushed, State::Hot, State::Normal};
    // The samples stand for the pointer over the control, the button held, the button released
    // inside, and the pointer gone.
    EXPECT_EQ(seen, c.shows ? shown : std::vector<State>(4, State::Normal));
  }
  EXPECT_EQ(clicks, (std::vector<std::string>{"button", "element", "label"}))
      << "a release inside activates: a click, the element's selection; the combo opens";
  // Clicking the element also selected it in its list, where it is the first and has index 0.
  EXPECT_EQ(window->FindControl<ui::ListBox>("list")->GetCurSel(), 0);
  window->Close();
}

// Checks which control a click names and which point it carries. For the pointer that is the place
// of the release, not of the press; for a key it is the centre of the control.
TEST_F(EventsTest, EveryControlClicksAtThePointAndKeysClickAtTheCentre) {
  auto* window = new TextWindow(R"(<Window size="300,100"><HBox>
      <VBox name="hint" width="100"><Label name="title" height="40"/><Control height="20"/></VBox>
      <Button name="button" width="100"/>
    </HBox></Window>)");
  ASSERT_TRUE(window->CreateHeadless(nullptr, "ClickPoints"));
  std::vector<std::string> clicks;
  // Clicks inside the hint box are logged here first and again by the root with its prefix, since
  // the handler lets them go on. Clicks on the button don't pass through this box and show up just
  // once.
  window->FindControl("hint")->AttachClick([&](const EventArgs& e) {
    clicks.push_back(e.sender->GetName() + "@" + std::to_string(e.point.x) + "," +
                     std::to_string(e.point.y));
    return true;
  });
  window->GetRoot()->AttachClick([&](const EventArgs& e) {
    clicks.push_back("root:" + e.sender->GetName() + "@" + std::to_string(e.point.x) + "," +
                     std::to_string(e.point.y));
    return true;
  });
  // Each pair stays within one control but uses two different points. The title covers y from 0 to
  // 40, the unnamed control 40 to 60, and below that lies the bare hint box; x = 150 is the
  // button. So {30,50} to {31,51} logs "@31,51", with an empty name for the unnamed control.
  struct Press {
    ui::UiPoint down, up;
  } presses[] = {
      {{10, 10}, {20, 30}}, {{30, 50}, {31, 51}}, {{30, 80}, {30, 90}}, {{150, 50}, {160, 40}}};
  for (const Press& p : presses) {
    window->HandleButtonDown(p.down);
    window->HandleButtonUp(p.up);
  }
  // Return acts on the focused button. It spans x from 100 to 200 and y from 0 to 100, so its
  // centre is 150,50.
  window->FindControl("button")->SetFocus();
  window->HandleKeyDown(ui::kKeyReturn, 0);
  EXPECT_EQ(clicks, (std::vector<std::string>{"title@20,30", "root:title@20,30", "@31,51",
                                              "root:@31,51", "hint@30,90", "root:hint@30,90",
                                              "root:button@160,40", "root:button@150,50"}))
      << "a label, a plain control and the box itself click where the pointer was released";
  window->Close();
}

// A box hears of the pointer when it crosses the box's own border, not when it moves between
// controls inside. The sender is the control the pointer was directly over, so a box's entry may
// carry a child's name.
TEST_F(EventsTest, EnterAndLeaveReachOnlyTheBoxesThePointerCrossed) {
  auto* window = new TextWindow(R"(<Window size="300,100"><HBox name="root">
      <VBox name="hint" width="100">
        <Label name="title" height="30"/>
        <HBox name="row" height="30"><Label name="info" width="50"/></HBox>
      </VBox>
      <Button name="other" width="100"/>
    </HBox></Window>)");
  ASSERT_TRUE(window->CreateHeadless(nullptr, "HoverTest"));
  std::vector<std::string> log;
  // The "info" label and the button "other" get no handlers; they turn up in the log merely as
  // senders.
  for (const char* name : {"root", "hint", "row", "title"}) {
    ui::Control* c = window->FindControl(name);
    ASSERT_NE(c, nullptr) << name;
    // Copied into a string of its own so that each handler keeps the label of the control it
    // belongs to.
    std::string who = name;
    c->AttachEvent(UiEventType::MouseEnter, [&log, who](const EventArgs& e) {
      log.push_back(who + " enter:" + e.sender->GetName());
      return true;
    });
    c->AttachEvent(UiEventType::MouseLeave, [&log, who](const EventArgs& e) {
      log.push_back(who + " leave:" + e.sender->GetName());
      return true;
    });
  }
  struct Step {
    ui::UiPoint at;
    // What the move has to log, from the innermost control outwards. Going from the title to
    // "info" is a leave for the title and an enter for the row, while the hint box, which holds
    // both, stays silent. Moving from "info" to the bare part of the row logs nothing at all.
    std::vector<std::string> heard;
  } steps[] = {
      {{10, 10}, {"title enter:title", "hint enter:title", "root enter:title"}},
      // Within the hint box: only the boxes left or entered inside it hear of it.
      {{10, 40}, {"title leave:title", "row enter:info"}},
      {{20, 45}, {}},
      {{70, 40}, {}},
      {{70, 80}, {"row leave:row"}},
      {{150, 50}, {"hint leave:hint"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.at.x) + "," + std::to_string(s.at.y));
    // Emptied before each move, so an empty heard list really means that this move was silent.
    log.clear();
    window->HandleMouseMove(s.at);
    EXPECT_EQ(log, s.heard);
  }
  log.clear();
  // Leaving the window from the button is the first time the pointer leaves the root, so just the
  // root reports, with "other" as the sender.
  window->HandleMouseLeave();
  EXPECT_EQ(log, (std::vector<std::string>{"root leave:other"}));
  window->Close();
}

TEST_F(EventsTest, AHeadlessWindowKeepsWhereItWasMovedAndLaysOutAtItsNewSize) {
  auto* window =
      new TextWindow(R"(<Window size="318,212"><VBox><Control name="c"/></VBox></Window>)");
  ASSERT_TRUE(window->CreateHeadless(nullptr, "PreDlcPopupForm"));
  EXPECT_EQ(window->GetWindowRect(), (ui::UiRect{0, 0, 318, 212}));
  // A negative position is kept as given. With the new size the right edge is 1017 + 318 = 1335
  // and the bottom edge -40 + 300 = 260.
  window->MoveWindow(1017, -40);
  window->ResizeWindow({318, 300});
  EXPECT_EQ(window->GetWindowRect(), (ui::UiRect{1017, -40, 1335, 260}));
  // The control fills the new height of 300 and starts at 0,0: positions inside the window don't
  // include where the window was moved to.
  window->Layout();
  EXPECT_EQ(window->FindControl("c")->GetPos(), (ui::UiRect{0, 0, 318, 300}));
  window->Close();
}

// Follows two windows from creation to deletion and logs which one the kit reports as the top
// window. It also covers a second Close on the same window and a creation that fails.
TEST_F(EventsTest, CloseIsPostedAndTheWindowListTellsTheLastWindow) {
  std::vector<std::string> top;
  ui::SetTopWindowHook([&](ui::Window* w) { top.push_back(w->GetClassName()); });
  auto* main = new TextWindow("<Window><Box/></Window>");
  ASSERT_TRUE(main->CreateHeadless(nullptr, "Launcher"));
  auto* dialog = new TextWindow("<Window><Box/></Window>");
  ASSERT_TRUE(dialog->CreateHeadless(main, "SettingForm"));
  EXPECT_EQ(dialog->GetOwner(), main);
  EXPECT_EQ(ui::FindWindowByHandle(dialog->GetHandle()), dialog);
  EXPECT_EQ(top, (std::vector<std::string>{"Launcher", "SettingForm"}));

  // Copied now because the window can't be touched any more once the loop has run.
  auto gone = dialog->destroyed_flag;
  dialog->Close(3);
  // Close has just posted the end: the window is still alive, so its close code can be read, and
  // handlers that call Close don't lose the window under them.
  EXPECT_FALSE(*gone);
  EXPECT_EQ(dialog->GetCloseCode(), 3);
  RunPending();
  EXPECT_TRUE(*gone);
  // When the dialog goes, the hook is called with the window that is left, the launcher.
  EXPECT_EQ(top, (std::vector<std::string>{"Launcher", "SettingForm", "Launcher"}));
  EXPECT_EQ(ui::GetWindowList().size(), 1u);

  auto main_gone = main->destroyed_flag;
  main->Close();
  // Closing twice before the loop runs must still end in one orderly destruction.
  main->Close();
  RunPending();
  EXPECT_TRUE(*main_gone);
  // The last window's going tells nobody.
  EXPECT_EQ(top.size(), 3u);
  EXPECT_TRUE(ui::GetWindowList().empty());

  // The kit owns a window from its creation on, also when there is no display for it.
  auto* orphan = new TextWindow("<Window><Box/></Window>");
  auto orphan_gone = orphan->destroyed_flag;
  // The call answers false, yet the window is the kit's from here on and goes when the loop runs.
  // A caller must not delete it after a failure.
  EXPECT_FALSE(orphan->Create(nullptr, "Orphan", false));
  RunPending();
  EXPECT_TRUE(*orphan_gone);
  EXPECT_EQ(top.size(), 3u) << "a window that never was is not told of";
}

}  // namespace
