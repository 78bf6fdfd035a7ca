// Layout of boxes without a display: fixed, "auto" and "stretch" sizes, margins, padding,
// child margins, alignment, tab pages and list scrolling.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "Platform/ui/label.h"
#include "Platform/ui/list_box.h"
#include "Platform/ui/skin_builder.h"
#include "Platform/ui/skin_resources.h"
#include "Platform/ui/window.h"
#include "platform/skin_text_window.h"

namespace ui {
// Builds small skins from XML strings, gives the root box a rectangle by hand and compares where
// its children end up. The LayoutTest fixture owns the built tree: each Build replaces it, which
// destroys the previous tree and every pointer into it, and Pos looks a child up by name in the
// current one. Tests call SetPos before they read geometry, because that is what places the
// children. PrintTo must stay in namespace ui, where GoogleTest finds it by argument-dependent
// lookup; otherwise a failed comparison would not show a UiRect as four readable numbers.
void PrintTo(const UiRect& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
}  // namespace ui

namespace {

using ui::UiRect;

class LayoutTest : public ::testing::Test {
 protected:
  // Skin resources are shared by the whole process, so they are reset before and after each test.
  // When the font cannot be added, the fatal assertion keeps the test body from running.
  void SetUp() override {
    ui::SkinResources().ResetGlobalResources();
    ASSERT_TRUE(ui::SkinResources().AddSkinFont("f", "DejaVu Sans", 14, false, false, false, true));
  }
  void TearDown() override { ui::SkinResources().ResetGlobalResources(); }

  // Returns the box written inside the Window element, which is why tests can cast the result to
  // VBox or ListBox. GoogleTest's fatal assertions need a void function, so a failed build is
  // recorded with the builder's error and null is returned.
  ui::Box* Build(const std::string& xml) {
    ui::SkinBuilder builder;
    root_ = builder.BuildWindowFromText(xml, nullptr);
    EXPECT_NE(root_, nullptr) << builder.error();
    return root_.get();
  }
  // An unknown name fails the test but still yields an empty rectangle, so the remaining
  // expectations run instead of dereferencing null.
  UiRect Pos(const std::string& name) {
    ui::Control* c = root_->FindByName(name);
    EXPECT_NE(c, nullptr) << name;
    return c ? c->GetPos() : UiRect{};
  }

  std::unique_ptr<ui::Box> root_;
};

TEST_F(LayoutTest, HBoxGivesFixedSizesFirstAndSharesTheRestAmongStretchChildren) {
  ui::Box* root = Build(R"(<Window><HBox padding="10,5,10,5" childmargin="4">
      <Control name="fixed" width="100" height="20" valign="center"/>
      <Control name="s1" margin="2,0,3,0"/>
      <Control name="s2" width="stretch"/>
      <Control name="tail" width="50" valign="bottom" height="10"/>
    </HBox></Window>)");
  root->SetPos({0, 0, 400, 100});
  // Inner: x 10..390, y 5..95. Fixed 100 + 50, margins 5, child margins 12 -> 213 left.
  EXPECT_EQ(Pos("fixed"), (UiRect{10, 40, 110, 60}));
  // The 213 pixels left over do not halve evenly: s1 gets 106 and s2, the later one, 107. s1
  // starts at 10 + 100 + 4 + its own left margin of 2 = 116.
  EXPECT_EQ(Pos("s1"), (UiRect{116, 5, 222, 95}));
  // Margins and child margin add up rather than overlap: 222 + 3 + 4 = 229.
  EXPECT_EQ(Pos("s2"), (UiRect{229, 5, 336, 95}));
  EXPECT_EQ(Pos("tail"), (UiRect{340, 85, 390, 95}));
}

TEST_F(LayoutTest, VBoxWithAutoSizedLabelsAndCentredChildren) {
  ui::Box* root = Build(R"(<Window><VBox childmargin="6">
      <Label name="auto" text="Auto sized" width="auto" height="auto" textpadding="3,2,3,2" halign="center"/>
      <Control name="fill"/>
      <Control name="right" width="30" height="30" halign="right" margin="0,0,7,0"/>
    </VBox></Window>)");
  root->SetPos({0, 0, 300, 200});
  UiRect label = Pos("auto");
  ui::TextStyle style;
  style.font = "f";
  // The expected size is measured with the same font and text instead of being written down, since
  // glyph sizes depend on the installed font.
  ui::UiSize text = ui::MeasureText("Auto sized", style, 0);
  // Guards the comparisons below, which an empty measurement could otherwise satisfy.
  ASSERT_GT(text.cx, 20);
  // The text padding 3,2,3,2 adds 3 + 3 to the width and 2 + 2 to the height.
  EXPECT_EQ(label.Width(), text.cx + 6);
  EXPECT_EQ(label.Height(), text.cy + 4);
  EXPECT_EQ(label.left, (300 - label.Width()) / 2);
  EXPECT_EQ(label.top, 0);
  // The stretch child takes what the label and the 30 pixel control leave, with a child margin of
  // 6 on either side of it, so it ends at 164.
  EXPECT_EQ(Pos("fill"), (UiRect{0, label.bottom + 6, 300, 200 - 30 - 6}));
  // The right margin of 7 moves the right-aligned control inwards: 300 - 7 - 30 = 263.
  EXPECT_EQ(Pos("right"), (UiRect{263, 170, 293, 200}));
}

TEST_F(LayoutTest, AutoBoxesTakeTheirChildrensSizeAndFloatBoxesAlign) {
  ui::Box* root = Build(R"(<Window><Box>
      <HBox name="auto_row" width="auto" height="auto" padding="1,1,1,1" childmargin="2" halign="right" valign="bottom">
        <Control name="a" width="10" height="8"/><Control name="b" width="20" height="12" margin="0,3,0,0"/>
      </HBox>
      <Control name="centre" width="40" height="20" halign="center" valign="center"/>
    </Box></Window>)");
  root->SetPos({0, 0, 200, 100});
  // Width 1+10+2+20+1, height 1+15+1.
  EXPECT_EQ(Pos("auto_row"), (UiRect{166, 83, 200, 100}));
  EXPECT_EQ(Pos("a"), (UiRect{167, 84, 177, 92}));
  // The top margin of 3 pushes b down from 84 to 87 and also counts towards the row's height: 3 +
  // 12 = 15 is more than the 8 of a.
  EXPECT_EQ(Pos("b"), (UiRect{179, 87, 199, 99}));
  EXPECT_EQ(Pos("centre"), (UiRect{80, 40, 120, 60}));
}

TEST_F(LayoutTest, HiddenChildrenTakeNoSpaceAndTabBoxShowsOnePage) {
  ui::Box* root = Build(R"(<Window><HBox>
      <Control name="gone" width="50" visible="false"/>
      <Control name="rest"/>
      <TabBox name="tabs" width="100"><Control name="p0"/><Control name="p1"/></TabBox>
    </HBox></Window>)");
  root->SetPos({0, 0, 300, 50});
  // The hidden control's 50 pixels are given away too: 300 - 100 for the tabs leaves 200.
  EXPECT_EQ(Pos("rest"), (UiRect{0, 0, 200, 50}));
  auto* tabs = root->FindSubControl<ui::TabBox>("tabs");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->GetCurrentPage()->GetName(), "p0");
  EXPECT_TRUE(tabs->SelectPage(1));
  // An index past the last page or below zero is refused and leaves the selection on page 1.
  EXPECT_FALSE(tabs->SelectPage(2));
  EXPECT_FALSE(tabs->SelectPage(-1));
  EXPECT_EQ(tabs->GetCurSel(), 1);
  // Lays the tree out again before the rectangle of p1 is read, as p0 was the current page during
  // the first layout.
  root->SetPos({0, 0, 300, 50});
  EXPECT_FALSE(root->FindByName("p0")->IsVisible());
  EXPECT_TRUE(root->FindByName("p1")->IsVisible());
  EXPECT_EQ(Pos("p1"), (UiRect{200, 0, 300, 50}));
  // The point lies in the strip 200..300 that belongs to the tabs; the hit must be the page on
  // show, neither the hidden p0 nor the TabBox around it.
  EXPECT_EQ(root->FindControlAt({250, 25})->GetName(), "p1");
}

TEST_F(LayoutTest, ANegativeChildMarginOverlapsTheChildren) {
  // Three children of 30 with two gaps. For -4 the second starts at 30 - 4 = 26 and the total is
  // 90 - 8 = 82; for -50 it starts at -20, and the total of 90 - 100 = -10 is reported as 0.
  struct Case {
    int margin;
    int second_top;
    int estimated;
  } cases[] = {{-4, 26, 82}, {0, 30, 90}, {-50, -20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    ui::Box* root = Build(R"(<Window><VBox name="box" height="auto" childmargin=")" +
                          std::to_string(c.margin) + R"(">
        <Control height="30"/><Control name="second" height="30"/><Control height="30"/>
      </VBox></Window>)");
    EXPECT_EQ(dynamic_cast<ui::VBox*>(root)->GetChildMargin(), c.margin);
    root->SetPos({0, 0, 100, 200});
    EXPECT_EQ(Pos("second").top, c.second_top);
    // Overlapping moves a child but must not shrink it.
    EXPECT_EQ(Pos("second").Height(), 30);
    EXPECT_EQ(root->EstimateSize({100, 200}).cy, std::max(0, c.estimated));
  }
}

TEST_F(LayoutTest, MovingAChildKeepsItAndWhatItsBoxShowsOrSelects) {
  ui::Box* root = Build(R"(<Window><VBox>
      <HBox name="row" height="20"><Control name="a" width="10"/><Control name="b" width="20"/><Control name="c" width="30"/></HBox>
      <TabBox name="tabs" height="20"><Control name="p0"/><Control name="p1"/><Control name="p2"/></TabBox>
      <ListBox name="list"><ListContainerElement name="e0" height="10"/><ListContainerElement name="e1" height="10"/></ListBox>
    </VBox></Window>)");
  auto* row = root->FindSubControl<ui::HBox>("row");
  // Kept across all the moves: the same object, with its click handler, must still be in the row
  // at the end.
  ui::Control* c = row->FindByName("c");
  int clicks = 0;
  c->AttachClick([&](const ui::EventArgs&) {
    ++clicks;
    return true;
  });
  auto order = [row] {
    std::string names;
    for (size_t i = 0; i < row->GetCount(); ++i) names += row->GetItemAt(i)->GetName();
    return names;
  };
  // The moves build on each other, so their order matters. An index past the end means the last
  // place, a move to the present place succeeds, and a control from another box is refused without
  // touching the row. The index is the child's place after the move: a to 2 turns abc into bca.
  struct Move {
    const char* name;
    size_t to;
    bool ok;
    const char* order;
  } moves[] = {{"c", 0, true, "cab"},
               {"c", 99, true, "abc"},
               {"b", 1, true, "abc"},
               {"p0", 0, false, "abc"},
               {"a", 2, true, "bca"}};
  for (const Move& m : moves) {
    SCOPED_TRACE(std::string(m.name) + " to " + std::to_string(m.to));
    EXPECT_EQ(row->SetItemIndex(root->FindByName(m.name), m.to), m.ok);
    EXPECT_EQ(order(), m.order);
  }
  root->SetPos({0, 0, 100, 100});
  EXPECT_EQ(Pos("b"), (UiRect{0, 0, 20, 20}));
  // In the order b, c, a the widths 20 and 30 come first, so a starts at 50.
  EXPECT_EQ(Pos("a"), (UiRect{50, 0, 60, 20}));
  EXPECT_EQ(root->FindByName("c"), c);
  c->SendEvent(ui::UiEventType::Click);
  EXPECT_EQ(clicks, 1);

  auto* tabs = root->FindSubControl<ui::TabBox>("tabs");
  ASSERT_TRUE(tabs->SelectPage(1));
  // The selection follows the page and not its index: the order becomes p0, p2, p1, so the
  // selected index goes from 1 to 2.
  tabs->SetItemIndex(root->FindByName("p1"), 2);
  EXPECT_EQ(tabs->GetCurSel(), 2);
  EXPECT_EQ(tabs->GetCurrentPage()->GetName(), "p1");
  // Here an unselected page moves in front, from 1 to 0; p1 stays last and stays selected.
  tabs->SetItemIndex(root->FindByName("p2"), 0);
  EXPECT_EQ(tabs->GetCurrentPage()->GetName(), "p1");
  auto* list = root->FindSubControl<ui::ListBox>("list");
  ASSERT_TRUE(list->SelectItem(0, false, false));
  list->SetItemIndex(root->FindByName("e0"), 1);
  EXPECT_EQ(list->GetCurSel(), 1);
  EXPECT_EQ(list->GetItemAt(1)->GetName(), "e0");
}

TEST_F(LayoutTest, ListScrollsOverflowingItemsAndReportsOffsets) {
  ui::Box* root = Build(R"(<Window><ListBox name="list" childmargin="10" vscrollunit="64">
      <ListContainerElement height="54"/><ListContainerElement height="54"/>
      <ListContainerElement height="54"/><ListContainerElement height="54"/>
    </ListBox></Window>)");
  auto* list = dynamic_cast<ui::ListBox*>(root);
  ASSERT_NE(list, nullptr);
  int scrolls = 0;
  list->AttachEvent(ui::UiEventType::ScrollChange, [&](const ui::EventArgs&) {
    ++scrolls;
    return true;
  });
  list->SetPos({0, 0, 100, 100});
  // 4 x 54 + 3 x 10 = 246 tall in a view of 100.
  EXPECT_EQ(list->GetScrollRange().cy, 146);
  // Two items and two gaps come before item 2: 2 x (54 + 10) = 128. An index without an item gives
  // 0.
  EXPECT_EQ(list->GetItemStartOffset(2), 128);
  EXPECT_EQ(list->GetItemStartOffset(9), 0);
  list->LineDown(64);
  EXPECT_EQ(list->GetScrollPos().cy, 64);
  // Item positions include the scrolling: item 1 starts at 64, exactly the distance scrolled.
  EXPECT_EQ(list->GetItemAt(1)->GetPos().top, 0);
  // A step beyond either end stops at the limit, 146 or 0.
  list->LineDown(500);
  EXPECT_EQ(list->GetScrollPos().cy, 146);
  list->LineUp(1000);
  EXPECT_EQ(list->GetScrollPos().cy, 0);
  list->LineUp(10);
  // Three of the four calls moved the list; the last one, already at the top, must not raise an
  // event. This is counted before SelectItem, which scrolls as well.
  EXPECT_EQ(scrolls, 3);
  EXPECT_TRUE(list->SelectItem(3));
  // Selecting brings the item into view: item 3 spans 192..246, so the view of 100 has to start at
  // 146.
  EXPECT_EQ(list->GetScrollPos().cy, 146);
}

// Every number of a skin is taken as written, up to any int: layout and painting stay defined
// (the sanitizer build checks that) and the geometry stays meaningful.
TEST_F(LayoutTest, ExtremeSkinValuesAreBoundedAndNeverOverflow) {
  const UiRect view{0, 0, 400, 100};
  // Single values are bounded to -32768..32767, but sums of them may go beyond: b starts at 32767
  // and ends at 65534. With all four margins extreme, the width is 400 + 32768 - 32767 = 401,
  // hence -32768..-32367. Where margins leave no room, a stretch child gets size 0, never a
  // negative one. An auto label with huge padding is held to the 400 by 100 of its box.
  struct Case {
    std::string skin;
    const char* name;
    UiRect pos;
  } cases[] = {
      {R"(<HBox padding="-2147483640,0,0,0"><Control name="c"/></HBox>)",
       "c",
       {-32768, 0, 400, 100}},
      {R"(<HBox><Control name="a" width="2147483647"/><Control name="b" width="2147483647"/></HBox>)",
       "b",
       {32767, 0, 65534, 100}},
      {R"(<VBox><Control name="c" margin="0,2147483647,0,5"/></VBox>)",
       "c",
       {0, 32767, 400, 32767}},
      {R"(<VBox><Control name="c" margin="-2147483648,-2147483648,2147483647,2147483647"/></VBox>)",
       "c",
       {-32768, -32768, -32367, -32667}},
      {R"(<HBox childmargin="2147483647"><Control width="10"/><Control name="c" width="auto" height="auto"/></HBox>)",
       "c",
       {32777, 0, 32777, 0}},
      {R"(<Box><Label name="l" text="x" width="auto" height="auto" halign="right" valign="bottom" textpadding="2147483647,2147483647,2147483647,2147483647"/></Box>)",
       "l",
       {0, 0, 400, 100}},
      {R"(<ListBox vscrollunit="2147483647"><ListContainerElement name="e" height="2147483647"/><ListContainerElement height="2147483647"/></ListBox>)",
       "e",
       {0, 0, 400, 32767}},
  };
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 100);
  cairo_t* cr = cairo_create(surface);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skin);
    ui::Box* root = Build("<Window>" + c.skin + "</Window>");
    ASSERT_NE(root, nullptr);
    root->SetPos(view);
    EXPECT_EQ(Pos(c.name), c.pos);
    if (auto* list = dynamic_cast<ui::ListBox*>(root)) {
      // Two items of the bounded height 32767, less the view of 100.
      EXPECT_EQ(list->GetScrollRange().cy, 2 * 32767 - 100);
      list->OnScroll(1);
      // The largest int as a distance: added to a position above 0 it would overflow unless it is
      // bounded first.
      list->LineDown(INT_MAX, false);
      EXPECT_EQ(list->GetScrollPos().cy, 2 * 32767 - 100);
      list->LineUp(INT_MAX, false);
      EXPECT_EQ(list->GetScrollPos().cy, 0);
    }
    // Painting does its own arithmetic on these rectangles, which layout alone would not exercise.
    root->Paint(cr, view);
  }

  // A row whose children together are longer than any int.
  std::string row = R"(<Window><HBox width="auto" height="auto" childmargin="32767">)";
  // 40000 x (32767 + 32767) is about 2.6 billion, above the int maximum of 2147483647, although
  // each single value is within bounds.
  for (int i = 0; i < 40000; ++i) row += R"(<Control width="32767"/>)";
  ui::Box* root = Build(row + R"(<Control name="last"/></HBox></Window>)");
  root->SetPos(view);
  EXPECT_EQ(Pos("last").Width(), 0);
  EXPECT_GT(Pos("last").left, 32767 * 2) << "placed beyond its neighbours, however far";
  // A sum that wrapped around could come out negative.
  EXPECT_GT(root->EstimateSize({INT_MAX, INT_MAX}).cx, 0);
  root->Paint(cr, view);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);

  // The window's own numbers and fonts.
  auto* window = new testing_support::SkinTextWindow(
      R"(<Window size="2147483647,-5" caption="0,0,2147483647,2147483647">)"
      R"(<Font id="big" name="DejaVu Sans" size="2147483647"/>)"
      R"(<Label name="l" text="x" font="big" width="auto" height="auto"/></Window>)");
  ASSERT_TRUE(window->CreateHeadless(nullptr, "Extreme"));
  // The window's size follows the same upper bound, while a negative height becomes 0.
  EXPECT_EQ(window->GetInitSize().cx, 32767);
  EXPECT_EQ(window->GetInitSize().cy, 0);
  EXPECT_FALSE(window->IsCaptionPoint({10, 10}));
  const ui::FontInfo* big = ui::SkinResources().FindFont("big");
  ASSERT_NE(big, nullptr);
  EXPECT_LE(big->size, 1000);
  EXPECT_GT(window->FindControl("l")->EstimateSize({INT_MAX, INT_MAX}).cx, 0);
  window->Close();
  // Handles whatever Close left pending on the main context; FALSE makes the call return instead
  // of waiting once nothing is ready.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
