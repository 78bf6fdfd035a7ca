// Building control trees from skin XML without a display: attributes, style classes,
// factories, lookups by name and type, boxes filled from separate files.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/ui/combo.h"
#include "Platform/ui/label.h"
#include "Platform/ui/list_box.h"
#include "Platform/ui/rich_edit.h"
#include "Platform/ui/skin_builder.h"
#include "Platform/ui/web_view.h"
#include "Platform/ui/window_impl_base.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Turns skin XML, from strings and temporary files, into control trees and checks what each
// element became. The fixture loads a small global XML into the process-wide SkinResources before
// a test and resets it afterwards, since fonts, colours, style classes and hooks live there and
// would leak into the next test. TestForm plays a program's window: it names its skin file and
// supplies a factory that knows the tag Marker, which yields this type. Other tests call
// SkinBuilder or SkinResources directly. Forms end through the main loop, so tests that create one
// drain it before returning.
class MarkerControl : public ui::Control {
 public:
  std::string GetType() const override { return "Marker"; }
};

// Records how the kit calls a form back while building it. Tests create it with new and never
// delete it, because the kit frees it from the main loop; after the loop has turned following
// Close or a failed creation, the pointer must not be used.
class TestForm : public ui::WindowImplBase {
 public:
  explicit TestForm(std::string file) : file_(std::move(file)) {}
  std::string GetWindowClassName() const override { return "TestForm"; }
  void InitWindow() override {
    init_ran = true;
    // Looks the button up here to show that the tree is already complete when InitWindow runs.
    close_found = FindControl<ui::Button>("btn_close") != nullptr;
  }
  // Folder and file are joined below the resource path: "form" and "skin.xml" give
  // themes/default/form/skin.xml.
  std::string GetSkinFolder() override { return "form"; }
  std::string GetSkinFile() override { return file_; }
  std::unique_ptr<ui::Control> CreateControl(const std::string& cls) override {
    // Noted before the decision, so names the factory refuses are recorded too. Returning null
    // tells the builder that the form doesn't know the tag either.
    asked.push_back(cls);
    return cls == "Marker" ? std::make_unique<MarkerControl>() : nullptr;
  }

  bool init_ran = false;
  bool close_found = false;
  std::vector<std::string> asked;

 private:
  std::string file_;
};

class SkinTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from empty resources, since AddSkinFont numbers fonts by how many there are and keeps
    // the first of a duplicate id.
    ui::SkinResources().ResetGlobalResources();
    ui::SkinResources().SetResourcePath(dir_.path() + "/themes/default");
    // The path above and this file must both be in place before LoadGlobalXml. A class value is
    // itself a list of name="value" pairs, so its inner quotes are written as &quot; and become
    // plain quotes when the XML is read.
    WriteFile(dir_.Sub("themes/default/global.xml"), R"(<?xml version="1.0" encoding="utf-8"?>
<Global>
  <Font id="system_12" name="DejaVu Sans" size="12" default="true"/>
  <Font id="system_12" name="Other" size="30"/>
  <Font id="bold_18" name="DejaVu Sans" size="18" bold="true" italic="true"/>
  <TextColor name="white" value="#FFFFFFFF"/>
  <TextColor name="blue" value="#FF2060C0"/>
  <Class name="btn_blue" value="width=&quot;80&quot; height=&quot;30&quot; normaltextcolor=&quot;white&quot; bkcolor=&quot;blue&quot;"/>
  <Class name="wide" value="width=&quot;200&quot;"/>
</Global>)");
    ASSERT_TRUE(ui::SkinResources().LoadGlobalXml());
  }
  void TearDown() override {
    ui::SkinResources().ResetGlobalResources();
    // A hook may capture a test's locals by reference, as the attribute hook below does, so it
    // must not outlive the test.
    ui::SkinResources().SetTextLookupHook(nullptr);
    ui::SkinResources().SetAttributeHook(nullptr);
  }

  TempDir dir_;
};

TEST_F(SkinTreeTest, GlobalXmlFillsFontsColoursAndClasses) {
  // An empty id asks for the default font, the one marked default="true".
  const ui::FontInfo* def = ui::SkinResources().FindFont("");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->id, "system_12");
  // The first font of a duplicate id stays.
  EXPECT_EQ(def->size, 12);
  EXPECT_EQ(def->face, "DejaVu Sans");
  const ui::FontInfo* bold = ui::SkinResources().FindFont("bold_18");
  ASSERT_NE(bold, nullptr);
  EXPECT_TRUE(bold->bold);
  EXPECT_TRUE(bold->italic);
  EXPECT_EQ(ui::SkinResources().FindFont("missing"), nullptr);
  // value_or(0) lets a missing colour fail the comparison instead of reading an empty optional.
  EXPECT_EQ(ui::SkinResources().GetTextColor("blue").value_or(0), 0xFF2060C0u);
  // A literal needs no registered name: #80112233 is alpha 80, red 11, green 22, blue 33.
  EXPECT_EQ(ui::SkinResources().ResolveColor("#80112233").value_or(0), 0x80112233u);
  EXPECT_FALSE(ui::SkinResources().ResolveColor("nocolour").has_value());
}

TEST_F(SkinTreeTest, FontFaceHookMapsKeywordsAndEmptyIdsAreNumbered) {
  std::vector<std::string> asked;
  ui::SkinResources().SetFontFaceHook([&](const std::string& face, bool bold, bool italic) {
    // Spells the call out as one string: face "system" with bold and italic gives "system+b+i".
    asked.push_back(face + (bold ? "+b" : "") + (italic ? "+i" : ""));
    return face == "system" ? std::string("Loma") : face;
  });
  // Two fonts so far (the duplicate id was not added), so an empty id becomes "2".
  ASSERT_TRUE(ui::SkinResources().AddSkinFont("", "system", 14, true, false, true, false));
  // The face is mapped when the font is added, so the lookup below still finds "Loma" with the
  // hook gone.
  ui::SkinResources().SetFontFaceHook(nullptr);
  const ui::FontInfo* font = ui::SkinResources().FindFont("2");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->face, "Loma");
  EXPECT_TRUE(font->italic);
  EXPECT_EQ(asked, (std::vector<std::string>{"system+b+i"}));
  // A size of 0 is refused, and nothing is stored under the id.
  EXPECT_FALSE(ui::SkinResources().AddSkinFont("bad", "Loma", 0, false, false, false, false));
  EXPECT_EQ(ui::SkinResources().FindFont("bad"), nullptr);
}

TEST_F(SkinTreeTest, BuildsAFormWithAttributesClassesAndTheFormsFactory) {
  WriteFile(dir_.Sub("themes/default/form/skin.xml"), R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="640,480" caption="0,0,0,30">
  <VBox name="root" bkcolor="#FF102030" padding="1,2,3,4" childmargin="5">
    <Label name="title" text="Hello" textid="STRING_TITLE" font="bold_18" align="center" multiline="true"/>
    <Label name="keyed" textid="STRING_TITLE" tooltiptextid="STRING_TIP"/>
    <Button name="btn_close" class="btn_blue" width="90"/>
    <Marker name="marker"/>
    <Unknown name="dropped"><Button name="inside_unknown"/></Unknown>
    <HBox name="row" height="auto">
      <Option name="opt_a" group="g" selected="true"/>
      <CheckBox name="chk" selected="true"/>
      <Combo name="combo"><ListContainerElement name="item0" text="English" dataid="0"/></Combo>
      <RichEdit name="edit" number="true" wantreturnmsg="true"/>
      <Progress name="bar" min="0" max="200" value="50"/>
      <TabBox name="tabs"><Control name="p0"/><Control name="p1"/></TabBox>
      <ListBox name="list"><ListContainerElement name="e0"/></ListBox>
    </HBox>
  </VBox>
</Window>)");
  // One hook serves both kinds of text: STRING_TITLE becomes "Title", and STRING_TIP, the
  // tooltip's key, becomes "Tip: STRING_TIP".
  ui::SkinResources().SetTextLookupHook(
      [](const std::string& key) { return key == "STRING_TITLE" ? "Title" : "Tip: " + key; });
  auto* form = new TestForm("skin.xml");
  ASSERT_TRUE(form->CreateHeadless(nullptr, "TestForm"));
  EXPECT_TRUE(form->init_ran);
  EXPECT_TRUE(form->close_found);
  EXPECT_EQ(form->GetInitSize().cx, 640);
  EXPECT_EQ(form->GetInitSize().cy, 480);

  auto* root = form->FindControl<ui::VBox>("root");
  ASSERT_NE(root, nullptr);
  // The Window element is no control itself; its VBox child becomes the form's root.
  EXPECT_EQ(root, form->GetRoot());
  // The four numbers are left, top, right and bottom, in that order.
  EXPECT_EQ(root->GetPadding(), (ui::UiRect{1, 2, 3, 4}));
  EXPECT_EQ(root->GetChildMargin(), 5);

  auto* title = form->FindControl<ui::Label>("title");
  ASSERT_NE(title, nullptr);
  // The literal text wins; without one the key's text is shown.
  EXPECT_EQ(title->GetText(), "Hello");
  auto* keyed = form->FindControl<ui::Label>("keyed");
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(keyed->GetText(), "Title");
  EXPECT_EQ(keyed->GetToolTipText(), "Tip: STRING_TIP");

  // Class first, then the element's own attributes.
  auto* close = form->FindControl<ui::Button>("btn_close");
  ASSERT_NE(close, nullptr);
  // btn_blue sets 80 by 30 and the element's own width="90" replaces only the width, giving 90 by
  // 30. Applied the other way round, the class would put 80 back.
  EXPECT_EQ(close->GetFixedWidth(), 90);
  EXPECT_EQ(close->GetFixedHeight(), 30);
  // The control keeps the colour's name, not its value 0xFF2060C0.
  EXPECT_EQ(close->GetBkColor(), "blue");
  EXPECT_EQ(close->GetStateTextColor(ui::ControlState::Normal), "white");

  // Found by name, and the cast by type fails for the wrong type.
  EXPECT_NE(form->FindControl<MarkerControl>("marker"), nullptr);
  EXPECT_EQ(form->FindControl<ui::Button>("title"), nullptr);
  // When the factory returns null too, the element is dropped together with its children, while
  // its siblings are still built.
  EXPECT_EQ(form->FindControl("dropped"), nullptr);
  EXPECT_EQ(form->FindControl("inside_unknown"), nullptr);
  EXPECT_NE(std::find(form->asked.begin(), form->asked.end(), "Unknown"), form->asked.end());
  // The kit's own classes never reach the form's factory.
  EXPECT_EQ(std::find(form->asked.begin(), form->asked.end(), "Button"), form->asked.end());

  auto* option = form->FindControl<ui::Option>("opt_a");
  ASSERT_NE(option, nullptr);
  EXPECT_TRUE(option->IsSelected());
  EXPECT_EQ(option->GetGroup(), "g");
  EXPECT_NE(form->FindControl<ui::CheckBox>("chk"), nullptr);
  auto* combo = form->FindControl<ui::Combo>("combo");
  ASSERT_NE(combo, nullptr);
  // An item nested in a Combo goes to the combo's own list box.
  EXPECT_EQ(combo->GetListBox()->GetCount(), 1u);
  auto* edit = form->FindControl<ui::RichEdit>("edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->IsNumberOnly());
  auto* bar = form->FindControl<ui::Progress>("bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetMaxValue(), 200);
  EXPECT_EQ(bar->GetValue(), 50);
  auto* tabs = form->FindControl<ui::TabBox>("tabs");
  ASSERT_NE(tabs, nullptr);
  // No page is marked as selected in the skin, so the first one is current.
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_NE(form->FindControl<ui::ListBox>("list"), nullptr);
  form->Close();
  // FALSE keeps the call from blocking: the loop handles what is ready, including the closed
  // form's end, and stops when nothing is left.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST_F(SkinTreeTest, MissingOrBrokenSkinFailsCreation) {
  WriteFile(dir_.Sub("themes/default/form/broken.xml"), "<Window><VBox>");
  for (const char* file : {"absent.xml", "broken.xml"}) {
    auto* form = new TestForm(file);
    EXPECT_FALSE(form->CreateHeadless(nullptr, "TestForm")) << file;
    // Has to be read before the loop below turns, as the form is gone after that.
    EXPECT_FALSE(form->init_ran);
    // The kit frees the failed window from the main loop.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

TEST_F(SkinTreeTest, StyleClassesApplyAtRunTimeAndUnknownAttributesReachTheHook) {
  std::vector<std::pair<std::string, std::string>> seen;
  ui::SkinResources().SetAttributeHook(
      [&](ui::Control& c, const std::string& name, const std::string& value) {
        seen.emplace_back(name, value);
        // "VN" is not "KR", so the hook hides the button while the tree is still being built.
        if (name == "channel" && value != "KR") c.SetVisibleAnimated(false);
        // True claims the attribute for the hook. For bkimageadaptlanguage it returns false, and
        // the value stays readable through GetExtraAttribute.
        return name == "channel";
      });
  ui::SkinBuilder builder;
  std::unique_ptr<ui::Box> root = builder.BuildWindowFromText(
      R"(<Window><HBox><Button name="b" channel="VN" bkimageadaptlanguage="true"/></HBox></Window>)",
      nullptr);
  ASSERT_NE(root, nullptr);
  // The tree owns the button, so this pointer is good only as long as root lives.
  auto* button = root->FindSubControl<ui::Button>("b");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->IsVisible());
  EXPECT_EQ(button->GetExtraAttribute("bkimageadaptlanguage"), "true");
  // The button has three attributes, but name is one the kit knows, so the hook sees just the
  // other two, in document order.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "channel");

  // Classes apply from left to right: btn_blue gives 80 by 30, then wide raises the width to 200
  // and leaves the height alone. The unknown class is skipped without undoing the others.
  button->ApplyStyleClasses("btn_blue wide missing_class");
  EXPECT_EQ(button->GetFixedWidth(), 200);
  EXPECT_EQ(button->GetFixedHeight(), 30);
}

TEST_F(SkinTreeTest, FillBoxFromXmlBuildsIntoTheGivenBoxAndTheCachedFormRebuilds) {
  WriteFile(dir_.Sub("themes/default/main/item.xml"), R"(<?xml version="1.0"?>
<Window>
  <TextColor name="item_grey" value="#FF808080"/>
  <HBox width="240" height="54" bkcolor="item_grey">
    <Label name="tab_name" text="Tab"/>
    <Control name="tab_line" height="2"/>
  </HBox>
</Window>)");
  // Two rounds per way of filling: the second cached round shows that a form already read can
  // build a fresh set of controls for another box.
  for (bool cached : {false, true}) {
    for (int round = 0; round < 2; ++round) {
      auto element = std::make_unique<ui::ListContainerElement>();
      ASSERT_TRUE(cached ? ui::SkinResources().FillBoxFromXmlCached(element.get(), "main/item.xml")
                         : ui::SkinResources().FillBoxFromXml(element.get(), "main/item.xml"));
      // The file's HBox isn't added as a child. Its attributes go to the given box and its two
      // children move in directly, which is why the count below is 2 and not 1.
      EXPECT_EQ(element->GetFixedWidth(), 240);
      EXPECT_EQ(element->GetFixedHeight(), 54);
      EXPECT_EQ(element->GetCount(), 2u);
      EXPECT_NE(element->FindSubControl<ui::Label>("tab_name"), nullptr);
      // A TextColor inside a skin file goes to the shared resources, where other skins can use it
      // by name.
      EXPECT_TRUE(ui::SkinResources().GetTextColor("item_grey").has_value());
    }
  }
  ui::Box box;
  EXPECT_FALSE(ui::SkinResources().FillBoxFromXml(&box, "main/none.xml"));
  EXPECT_FALSE(ui::SkinResources().FillBoxFromXmlCached(&box, "main/none.xml"));
}

TEST_F(SkinTreeTest, DoctypeAndExternalEntitiesAreNeverLoaded) {
  std::string secret = dir_.Sub("secret.txt");
  WriteFile(secret, "TOP-SECRET-CONTENT");
  // One entity points to a file with known text and the other carries its text inline, so the
  // label shows whether either was replaced.
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Window [\n<!ENTITY xxe SYSTEM \"file://" +
                    secret +
                    "\">\n<!ENTITY inner \"expanded\">\n]>\n"
                    "<Window><VBox><Label name=\"l\" text=\"&xxe;&inner;\"/></VBox></Window>";
  ui::SkinBuilder builder;
  std::unique_ptr<ui::Box> root = builder.BuildWindowFromText(xml, nullptr);
  // The doctype alone is no error: the tree is still built.
  ASSERT_NE(root, nullptr) << builder.error();
  auto* label = root->FindSubControl<ui::Label>("l");
  ASSERT_NE(label, nullptr);
  // Searches for the text instead of comparing the whole label, which leaves open what an
  // unresolved reference looks like.
  EXPECT_EQ(label->GetText().find("TOP-SECRET"), std::string::npos);
  EXPECT_EQ(label->GetText().find("expanded"), std::string::npos);
}

TEST_F(SkinTreeTest, ClassRingsAndDeepNestingEndWithoutExhaustingTheStack) {
  // Each class names the other, so following them blindly would never end. Starting at ring_a,
  // both are still applied: width 10 from ring_a and height 20 from ring_b.
  ui::SkinResources().AddClass("ring_a", R"(class="ring_b" width="10")");
  ui::SkinResources().AddClass("ring_b", R"(class="ring_a" height="20")");
  ui::Control control;
  control.ApplyStyleClasses("ring_a");
  EXPECT_EQ(control.GetFixedWidth(), 10);
  EXPECT_EQ(control.GetFixedHeight(), 20);

  std::string xml = "<Window>";
  // Building one level per recursive call would need 100000 nested calls, far more than a usual
  // stack holds, so the builder has to stop at a limit.
  for (int i = 0; i < 100000; ++i) xml += "<Box>";
  xml += "<Label name=\"deep\"/>";
  for (int i = 0; i < 100000; ++i) xml += "</Box>";
  xml += "</Window>";
  ui::SkinBuilder builder;
  std::unique_ptr<ui::Box> root = builder.BuildWindowFromText(xml, nullptr);
  // Past the limit the builder still returns the tree it has, without the deeper controls. A
  // non-null root therefore doesn't mean a complete skin; error() tells the difference.
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->FindByName("deep"), nullptr);
  EXPECT_EQ(builder.error(), "skin XML nested too deeply");

  // A file that is no XML builds nothing, and the reason names where the reader stopped.
  ui::SkinBuilder broken;
  EXPECT_EQ(broken.BuildWindowFromText("<Window><Label name=\"a\"></Window>", nullptr), nullptr);
  // <Window> takes offsets 0 to 7 and the Label tag 8 to 23, so the closing tag starts at 24 and
  // its name, which doesn't match Label, at 26.
  EXPECT_EQ(broken.error(), "skin XML: Start-end tags mismatch at offset 26");
}

TEST_F(SkinTreeTest, WebViewElementFollowsTheSwitch) {
  // Set explicitly because the switch is shared by the whole process and may have been left either
  // way.
  ui::SetWebViewEnabled(false);
  // The temporary owner lives to the end of this statement, so the cast pointer is compared while
  // the control still exists.
  EXPECT_NE(dynamic_cast<ui::WebViewPlaceholder*>(ui::CreateKitControl("WebView").get()), nullptr);
  ui::SetWebViewEnabled(true);
  EXPECT_NE(dynamic_cast<ui::WebViewControl*>(ui::CreateKitControl("WebView").get()), nullptr);
  // Leaves the switch off for tests that run later in the same process.
  ui::SetWebViewEnabled(false);
}

}  // namespace
