// The dialogs' skins as the launcher shows them: built with the launcher's own kit set-up
// (font keywords on the launcher's faces, the shipped language files), filled the way their
// forms fill them, and laid out. In every language each text fits its control and every
// control lies inside its parent; and what pictures of each dialog in English and Korean show.
#include <cairo.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/fonts.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/windows/kit_extensions/ui_resources.h"
#include "Launcher/windows/msg_box.h"
#include "Platform/ui/combo.h"
#include "Platform/ui/label.h"
#include "Platform/ui/list_box.h"
#include "Platform/ui/window_impl_base.h"
#include "support/test_artifacts.h"

using namespace ktn;

namespace {

const std::string kResources = std::string(KTN_SOURCE_DIR) + "/resources/";

class DialogForm : public ui::WindowImplBase {
 public:
  DialogForm(std::string folder, std::string file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string GetWindowClassName() const override { return "DialogSkin"; }
  std::string GetSkinFolder() override { return folder_; }
  std::string GetSkinFile() override { return file_; }

 private:
  std::string folder_;
  std::string file_;
};

std::string Text(const std::string& key) {
  return GetLanguageTable().GetStringUtf8(key);
}

// A language text with its one placeholder filled, as the forms fill them.
std::string Filled(const std::string& key, const std::string& placeholder,
                   const std::string& value) {
  std::string text = Text(key);
  size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

template <typename T = ui::Label>
T* Find(ui::Window* form, const char* name) {
  T* control = form->FindControl<T>(name);
  EXPECT_NE(control, nullptr) << name;
  return control;
}

// The error box of an update: title, message, a technical detail and two answers. The card
// then grows to its texts, between its own height and twice that, as the box does.
void FillMessageBox(ui::Window* form) {
  Find(form, "title")->SetTextKey("STRING_ERROR_NOTICE");
  Find(form, "content")->SetTextKey("STRING_ERROR_UPDATE_FILE_OCCUPIED");
  Find(form, "detail")->SetText("errno:32 Data/Managed/Assembly-CSharp.dll");
  Find(form, "btn_yes")->SetTextKey("STRING_ERROR_RETRY");
  Find(form, "btn_no")->SetTextKey("STRING_CANCEL");
  auto* card = Find<ui::VBox>(form, "card");
  const int grown = CardHeightForContent(*card, 2 * card->GetFixedHeight());
  card->SetFixedHeight(grown);
  form->SetInitSize({form->GetInitSize().cx, grown});
}

// The close question: two radio buttons built into the list, the first one selected.
void FillOptionsBox(ui::Window* form) {
  Find(form, "content")->SetTextKey("STRING_SHUT_OPTION_NOTICE");
  auto* list = Find<ui::VBox>(form, "option_vlist");
  const char* keys[] = {"STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_EXIT"};
  for (size_t i = 0; i < 2; ++i) {
    auto* option = list->AddAt(std::make_unique<ui::Option>(), i);
    option->ApplyStyleClasses("btn_radio");
    option->SetGroup("shutdown_options");
    option->SetTextKey(keys[i]);
    option->Selected(i == 0);
  }
  Find(form, "btn_ok")->SetTextKey("STRING_CONFIRM");
}

void FillSetup(ui::Window* form) {
  Find(form, "text_set_path")->SetText("/home/player/Games/Kestrune Game");
  Find(form, "lable_need_space")->SetText(Filled("STRING_INSTALL_NEED_SPACE", "%ls", " 4.00G"));
  Find(form, "lable_free_space")->SetText(Filled("STRING_INSTALL_FREE_SPACE", "%ls", " 85.21G"));
}

void FillPreDownload(ui::Window* form) {
  Find(form, "text_size_value")->SetText(" 12.34G");
  Find(form, "text_space_value")->SetText("285.60G");
}

void FillPopup(ui::Window* form) {
  Find(form, "text_dlc_size")->SetText("( 1.20G/ 12.34G)");
  Find(form, "text_dlc_time")->SetText("01:23:45");
  Find(form, "text_dlc_speed")->SetText(" 5.20M/S");
}

// Tabs and pages inserted into the two lists, the language list filled and the choices set
// as a player's settings would set them.
void FillSettings(ui::Window* form) {
  auto* tabs = Find<ui::ListBox>(form, "setting_btns");
  auto* pages = Find<ui::ListBox>(form, "setting_pages");
  const char* tab_keys[] = {"STRING_TAB_NORMAL", "STRING_TAB_RESOURCE", "STRING_TAB_VERSION"};
  for (size_t i = 0; i < 3; ++i) {
    auto tab = std::make_unique<ui::ListContainerElement>();
    ASSERT_TRUE(ui::SkinResources().FillBoxFromXmlCached(tab.get(), "setting/tab_label.xml"));
    tab->SetName(std::to_string(i));
    tab->FindSubControl<ui::Label>("tab_name")->SetText(Text(tab_keys[i]));
    tabs->InsertItem(std::move(tab), i);
    auto page = std::make_unique<ui::ListContainerElement>();
    ASSERT_TRUE(ui::SkinResources().FillBoxFromXml(
        page.get(), "setting/tab_page" + std::to_string(i) + ".xml"));
    page->SetName(std::to_string(i));
    pages->InsertItem(std::move(page), i);
  }
  tabs->SelectItem(0, false, false);
  pages->SelectItem(0, false, false);

  auto* combo = Find<ui::Combo>(form, "combo_set_language");
  for (size_t index = 0; index < LanguageCodes.size(); ++index) {
    if (std::string(LanguageCodes[index]) == "ja") continue;
    auto* item = combo->Add(std::make_unique<ui::ListContainerElement>());
    item->ApplyStyleClasses("language_item");
    item->SetDataID(std::to_string(index));
    item->SetText(Text(LanguageNameKeys[index]));
  }
  const std::string current = CurrentLanguage.Get();
  int selected = 0;
  for (size_t i = 0, shown = 0; i < LanguageCodes.size(); ++i) {
    if (std::string(LanguageCodes[i]) == "ja") continue;
    if (current == LanguageCodes[i]) selected = static_cast<int>(shown);
    ++shown;
  }
  combo->SelectItem(selected);

  Find<ui::Option>(form, "checkbox_start")->Selected(true);
  Find<ui::Option>(form, "option_trayicon")->Selected(true);
  Find<ui::Option>(form, "option_on")->Selected(true);
  Find<ui::Option>(form, "option_nolimit_speed")->Selected(true);
  Find(form, "text_speed")->SetText("2048");
  Find(form, "text_speed")->SetEnabled(false);
  Find<ui::Option>(form, "predlc_option_limit_speed")->Selected(true);
  Find(form, "predlc_text_speed")->SetText("1024");
  Find(form, "text_game_path")->SetText("/home/player/Games/Kestrune Game");
  Find(form, "label_launcher_version")->SetText(Filled("STRING_VERSION_LABEL", "%s", "1.4.2"));
  Find(form, "label_game_version")->SetText(Filled("STRING_VERSION_LABEL", "%s", "2.8.0"));
}

// Shows the page of a tab as the settings window does: the tab highlighted with its name
// disabled, the page scrolled to its start.
void ShowSettingsPage(ui::Window* form, int index) {
  auto* tabs = form->FindControl<ui::ListBox>("setting_btns");
  auto* pages = form->FindControl<ui::ListBox>("setting_pages");
  for (int i = 0; i < 3; ++i) {
    auto* tab = static_cast<ui::ListContainerElement*>(tabs->GetItemAt(i));
    tab->SetSelected(i == index);
    tab->FindSubControl("tab_name")->SetEnabled(i != index);
  }
  form->Layout();
  pages->SetScrollPos({0, pages->GetItemStartOffset(static_cast<size_t>(index))});
}

struct Dialog {
  const char* name;
  const char* folder;
  const char* file;
  std::function<void(ui::Window*)> fill;
};

const std::vector<Dialog>& Dialogs() {
  static const std::vector<Dialog> dialogs = {
      {"msgbox", "msgbox", "skin.xml", FillMessageBox},
      {"optionsbox", "optionsbox", "skin.xml", FillOptionsBox},
      {"setup", "setup", "skin.xml", FillSetup},
      {"predlc", "predlc", "skin.xml", FillPreDownload},
      {"predlc_popup", "predlc", "popup_skin.xml", FillPopup},
      {"setting", "setting", "skin.xml", FillSettings},
  };
  return dialogs;
}

bool Inside(const ui::UiRect& inner, const ui::UiRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Texts that need more room than their control has, and controls that stick out of their
// parent. Children of a scrolling list may lie beyond its height, never beyond its sides.
void CheckTree(ui::Box* box, const std::string& where, std::vector<std::string>* complaints) {
  const bool scrolls = dynamic_cast<ui::ScrollableBox*>(box) != nullptr;
  for (size_t i = 0; i < box->GetCount(); ++i) {
    if (!box->IsChildShown(i)) continue;
    ui::Control* child = box->GetItemAt(i);
    const std::string name =
        where + "/" + (child->GetName().empty() ? child->GetType() : child->GetName());
    const ui::UiRect& pos = child->GetPos();
    const ui::UiRect& outer = box->GetPos();
    const bool inside =
        scrolls ? pos.left >= outer.left && pos.right <= outer.right : Inside(pos, outer);
    if (!inside) complaints->push_back(name + " lies outside its parent");
    if (auto* label = dynamic_cast<ui::Label*>(child)) {
      const std::string text = label->GetText();
      ui::UiSize need = label->GetTextPart().MeasureContent({pos.Width(), pos.Height()});
      if (!text.empty() && (need.cx > pos.Width() || need.cy > pos.Height())) {
        complaints->push_back(name + " \"" + text + "\" needs " + std::to_string(need.cx) + "x" +
                              std::to_string(need.cy) + ", has " + std::to_string(pos.Width()) +
                              "x" + std::to_string(pos.Height()));
      }
    }
    if (auto* inner = dynamic_cast<ui::Box*>(child)) CheckTree(inner, name, complaints);
  }
}

// Controls of one column or row that cover each other. Children of a plain box lie over each
// other on purpose, and so do those of a line with a negative gap.
void CheckOverlaps(ui::Box* box, const std::string& where, std::vector<std::string>* complaints) {
  const std::string type = box->GetType();
  const bool line = (type == "VBox" || type == "HBox") && box->GetChildMargin() >= 0;
  std::vector<std::pair<std::string, ui::UiRect>> placed;
  for (size_t i = 0; i < box->GetCount(); ++i) {
    if (!box->IsChildShown(i)) continue;
    ui::Control* child = box->GetItemAt(i);
    const std::string name =
        where + "/" + (child->GetName().empty() ? child->GetType() : child->GetName());
    const ui::UiRect& pos = child->GetPos();
    if (line && !pos.IsEmpty()) {
      for (const auto& [other, rect] : placed) {
        if (!pos.Intersect(rect).IsEmpty()) complaints->push_back(name + " covers " + other);
      }
      placed.emplace_back(name, pos);
    }
    if (auto* inner = dynamic_cast<ui::Box*>(child)) CheckOverlaps(inner, name, complaints);
  }
}

bool Blank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

// The labels with a text or a language key that lie whole inside every box around them: those a
// picture shows whole, not cut by a scrolled list.
void ShownLabels(ui::Box* box, const ui::UiRect& clip, std::vector<ui::Label*>* labels) {
  for (size_t i = 0; i < box->GetCount(); ++i) {
    if (!box->IsChildShown(i)) continue;
    ui::Control* child = box->GetItemAt(i);
    const ui::UiRect& pos = child->GetPos();
    auto* label = dynamic_cast<ui::Label*>(child);
    if (label && !pos.IsEmpty() && Inside(pos, clip) &&
        (!label->GetTextKey().empty() || !Blank(label->GetText()))) {
      labels->push_back(label);
    }
    if (auto* inner = dynamic_cast<ui::Box*>(child))
      ShownLabels(inner, pos.Intersect(clip), labels);
  }
}

// A Korean text has Hangul syllables (U+AC00 to U+D7A3, EA B0 80 to ED 9E A3 in UTF-8), or is
// one that every language writes alike: units and figures, no lower-case Latin word.
bool ReadsAsKorean(const std::string& text) {
  bool latinWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if ((lead == 0xEA && next >= 0xB0) || lead == 0xEB || lead == 0xEC ||
        (lead == 0xED && next >= 0x80 && next <= 0x9E))
      return true;
    if (lead >= 'a' && lead <= 'z') latinWord = true;
  }
  return !latinWord;
}

using Surface = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;

// Where a dialog sits over the main window in the pictures: centred, the hover panel above
// the pre-download area at the right.
ui::UiSize BackdropOffset(const std::string& dialog, ui::UiSize size) {
  if (dialog == "predlc_popup") return {1340 - size.cx - 5, 485 - 5 - size.cy};
  return {(1340 - size.cx) / 2, (750 - size.cy) / 2};
}

class DialogSkinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The faces the font installation sets, checked against fontconfig like at start-up.
    LauncherFontFaces.Set({"Noto Sans CJK SC", "Noto Sans CJK SC Bold", "Noto Sans CJK SC",
                           "Noto Sans CJK SC", "Noto Sans CJK SC Bold", "Noto Sans CJK SC"});
    CurrentChannel.Set("KR");
    antiAlias_ = TextAntiAlias;
    TextAntiAlias = true;
  }
  void TearDown() override {
    StopUiResources();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    GetLanguageTable().Clear();
    LauncherFontFaces.Set({});
    TextAntiAlias = antiAlias_;
  }

  void StartLanguage(const std::string& code) {
    StopUiResources();
    StartUiResources(kResources, nullptr, "themes/default", code);
    ASSERT_FALSE(Text("STRING_CONFIRM").empty()) << code;
  }

  // Built headless, filled and laid out; closed when the returned pointer goes.
  std::unique_ptr<DialogForm, void (*)(DialogForm*)> Build(const Dialog& dialog) {
    auto* form = new DialogForm(dialog.folder, dialog.file);
    EXPECT_TRUE(form->CreateHeadless(nullptr, "DialogSkin"));
    dialog.fill(form);
    form->Layout();
    return {form, [](DialogForm* f) { f->Close(); }};
  }

  // The dialog painted over the main window behind it, so the translucent parts show what
  // they cover; with clip, only that part of it.
  static Surface Picture(ui::Window* form, const std::string& dialog,
                         const ui::UiRect* clip = nullptr) {
    const ui::UiSize size = form->GetInitSize();
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy),
                    cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    if (clip) {
      cairo_rectangle(cr, clip->left, clip->top, clip->Width(), clip->Height());
      cairo_clip(cr);
    }
    GdkPixbuf* backdrop =
        gdk_pixbuf_new_from_file((kResources + "themes/default/main/img_bg.png").c_str(), nullptr);
    EXPECT_NE(backdrop, nullptr);
    if (backdrop) {
      const ui::UiSize offset = BackdropOffset(dialog, size);
      gdk_cairo_set_source_pixbuf(cr, backdrop, -offset.cx, -offset.cy);
      cairo_paint(cr);
      g_object_unref(backdrop);
    }
    form->Paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
  }

  // Whether the picture shows the label's text: painted without it, the label's place looks
  // different. The text is taken away without a new layout, so nothing else moves.
  static bool TextShows(ui::Window* form, const std::string& dialog, ui::Label* label,
                        cairo_surface_t* picture) {
    const ui::UiRect rect =
        label->GetPos().Intersect({0, 0, form->GetInitSize().cx, form->GetInitSize().cy});
    ui::TextPart& text = label->GetTextPart();
    const std::string literal = text.GetLiteralText();
    const std::string key = text.GetTextKey();
    text.SetText("");
    text.SetTextKey("");
    Surface without = Picture(form, dialog, &rect);
    text.SetText(literal);
    text.SetTextKey(key);
    const int stride = cairo_image_surface_get_stride(picture);
    const unsigned char* with = cairo_image_surface_get_data(picture);
    const unsigned char* bare = cairo_image_surface_get_data(without.get());
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        const size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
        if (std::memcmp(with + at, bare + at, 4) != 0) return true;
      }
    }
    return false;
  }

  // What the picture of the dialog as it stands must show; it is kept under the name.
  void CheckPicture(ui::Window* form, const std::string& dialog, const std::string& code,
                    const std::string& file) {
    std::vector<std::string> complaints;
    CheckTree(form->GetRoot(), dialog, &complaints);
    CheckOverlaps(form->GetRoot(), dialog, &complaints);
    Surface picture = Picture(form, dialog);
    const ui::UiRect window{0, 0, form->GetInitSize().cx, form->GetInitSize().cy};
    std::vector<ui::Label*> labels;
    ShownLabels(form->GetRoot(), window, &labels);
    EXPECT_FALSE(labels.empty());
    for (ui::Label* label : labels) {
      const std::string name = label->GetName().empty() ? label->GetType() : label->GetName();
      const std::string text = label->GetText();
      const std::string& key = label->GetTextKey();
      if (!key.empty() && label->GetTextPart().GetLiteralText().empty()) {
        if (Blank(text)) complaints.push_back(name + " has no text for " + key);
        if (text == key) complaints.push_back(name + " shows its key " + key);
        if (code == "ko" && !ReadsAsKorean(text))
          complaints.push_back(name + " \"" + text + "\" is not Korean");
      }
      if (!Blank(text) && !TextShows(form, dialog, label, picture.get()))
        complaints.push_back(name + " \"" + text + "\" does not show");
    }
    std::string all;
    for (const std::string& complaint : complaints) all += "\n  " + complaint;
    EXPECT_TRUE(complaints.empty()) << file << all;
    EXPECT_TRUE(testing_support::SaveArtifact(picture.get(), file));
  }

  bool antiAlias_ = false;
};

TEST_F(DialogSkinsTest, EveryTextFitsItsControlInEveryLanguage) {
  for (const char* code : LanguageCodes) {
    StartLanguage(code);
    for (const Dialog& dialog : Dialogs()) {
      SCOPED_TRACE(std::string(code) + " " + dialog.name);
      auto form = Build(dialog);
      std::vector<std::string> complaints;
      if (!Inside(form->GetRoot()->GetPos(),
                  {0, 0, form->GetInitSize().cx, form->GetInitSize().cy})) {
        complaints.push_back("the root is larger than the window");
      }
      CheckTree(form->GetRoot(), dialog.name, &complaints);
      // Each tab's page can be scrolled to the top, so scrolling can light up every tab.
      if (auto* pages = form->FindControl<ui::ListBox>("setting_pages")) {
        for (size_t page = 0; page < pages->GetCount(); ++page) {
          if (pages->GetItemStartOffset(page) > pages->GetScrollRange().cy)
            complaints.push_back("page " + std::to_string(page) + " cannot reach the top");
        }
      }
      std::string all;
      for (const std::string& complaint : complaints) all += "\n  " + complaint;
      EXPECT_TRUE(complaints.empty()) << all;
    }
  }
}

// A picture of each dialog (and of each page of the settings, and of their lower half with
// the speed limits) in English and Korean shows every text whole, in the picture's language
// and not covered; every control inside its parent, and no two of a column or row over each
// other. The pictures are the test artefacts "skin_<dialog>_<language>.png".
TEST_F(DialogSkinsTest, PicturesOfEachDialogInEnglishAndKoreanShowEveryTextWhole) {
  for (const char* code : {"en", "ko"}) {
    StartLanguage(code);
    for (const Dialog& dialog : Dialogs()) {
      SCOPED_TRACE(std::string(code) + " " + dialog.name);
      auto form = Build(dialog);
      if (std::string(dialog.name) != "setting") {
        CheckPicture(form.get(), dialog.name, code,
                     std::string("skin_") + dialog.name + "_" + code + ".png");
        continue;
      }
      const char* pages[] = {"general", "resource", "version"};
      for (int page = 0; page < 3; ++page) {
        ShowSettingsPage(form.get(), page);
        CheckPicture(form.get(), dialog.name, code,
                     std::string("skin_setting_") + pages[page] + "_" + code + ".png");
      }
      ShowSettingsPage(form.get(), 0);
      auto* list = form->FindControl<ui::ListBox>("setting_pages");
      list->SetScrollPos({0, list->GetItemStartOffset(1) - list->GetPos().Height()});
      CheckPicture(form.get(), dialog.name, code,
                   std::string("skin_setting_speed_") + code + ".png");
    }
  }
}

}  // namespace
