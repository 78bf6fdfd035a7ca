// The shipped skin, built by the kit from the real files: global.xml's fonts, colours and
// classes, and the main window with its state and pre-download pages. Every control the main
// window looks up is there with its kind, every page fits its place, and every image, font,
// colour, class and language key that the files name exists.
#include <glib.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <sys/stat.h>
#include <functional>
#include <string>
#include <vector>

#include "Launcher/core/language_table.h"
#include "Platform/ui/label.h"
#include "Platform/ui/skin_builder.h"
#include "Platform/ui/window_impl_base.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ReadFile;

const std::string kTheme = std::string(KTN_SOURCE_DIR) + "/resources/themes/default";

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The main window as the launcher builds it: web views are the program's own class.
class MainSkinForm : public ui::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "Launcher"; }
  std::string GetSkinFolder() override { return "main"; }
  std::string GetSkinFile() override { return "skin.xml"; }
  ui::Control* CreateControl(const std::string& cls) override {
    return cls == "CefControl" ? new ui::Control : nullptr;
  }
};

const char* const kMainPages[] = {"tab_asset_none.xml",      "tab_asset_setup.xml",
                                  "tab_asset_download.xml",  "tab_asset_check.xml",
                                  "tab_predlc_none.xml",     "tab_predlc_before.xml",
                                  "tab_predlc_download.xml", "tab_predlc_finish.xml"};

class SkinFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SkinResourceManager::ResetGlobalResources();
    ui::SkinResourceManager::SetResourcePath(kTheme);
    ASSERT_TRUE(english_.LoadFile(std::string(KTN_SOURCE_DIR) + "/resources/lang/en.ini"));
    ui::SkinResourceManager::SetTextLookupHook(
        [this](const std::string& key) { return english_.GetStringUtf8(key); });
    ASSERT_TRUE(ui::SkinResourceManager::LoadGlobalXml());
  }
  void TearDown() override {
    if (form_) form_->Close();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ui::SkinResourceManager::SetTextLookupHook(nullptr);
    ui::SkinResourceManager::ResetGlobalResources();
  }

  // Builds the main window and fills its two tab boxes the way the main window does.
  void BuildMainWindow() {
    form_ = new MainSkinForm;
    ASSERT_TRUE(form_->CreateHeadless(nullptr, "Launcher"));
    auto* assets = form_->FindControl<ui::TabBox>("tab_assets");
    auto* predlc = form_->FindControl<ui::TabBox>("tab_predlc");
    ASSERT_TRUE(assets && predlc);
    for (const char* page : kMainPages) {
      auto* box = new ui::VBox;
      ASSERT_TRUE(ui::SkinResourceManager::FillBoxFromXml(box, std::string("main/") + page))
          << page;
      ui::TabBox* tabs = std::string(page).rfind("tab_asset", 0) == 0 ? assets : predlc;
      ASSERT_TRUE(tabs->AddAt(box, tabs->GetCount()));
    }
  }

  // The full path of an image of a file in the skin folder: "file.png" or "file='file.png' ...".
  static std::string ImagePath(const std::string& folder, const std::string& spec) {
    std::string file = spec;
    if (spec.find('=') != std::string::npos) {
      for (const auto& [key, value] : ui::ParseAttributeList(spec)) {
        if (key == "file") file = value;
      }
    }
    return ui::NormalizeResourcePath(kTheme + "/" + folder + "/" + file);
  }

  // Checks one attribute that names a resource; returns a complaint, or "" when it resolves.
  std::string CheckReference(const std::string& folder, const std::string& name,
                             const std::string& value) {
    bool image = name.size() >= 5 && name.compare(name.size() - 5, 5, "image") == 0;
    bool colour = name.find("color") != std::string::npos;
    if (image && !ui::SkinResourceManager::LoadCachedImage(ImagePath(folder, value)))
      return "image not found or not decodable: " + value;
    if (colour && !ui::SkinResourceManager::ResolveColor(value)) return "unknown colour " + value;
    if (name == "font" && !ui::SkinResourceManager::FindFont(value)) return "unknown font " + value;
    if ((name == "textid" || name == "tooltiptextid") && english_.GetStringUtf8(value).empty())
      return "language key without text: " + value;
    if (name == "class") {
      for (const std::string& cls : ui::SplitWords(value)) {
        const std::string* attributes = ui::SkinResourceManager::GetClassAttributes(cls);
        if (!attributes) return "unknown class " + cls;
        for (const auto& [inner, inner_value] : ui::ParseAttributeList(*attributes)) {
          std::string complaint = CheckReference(folder, inner, inner_value);
          if (!complaint.empty()) return cls + ": " + complaint;
        }
      }
    }
    return "";
  }

  LanguageTable english_;
  MainSkinForm* form_ = nullptr;
};

TEST_F(SkinFilesTest, GlobalXmlHoldsTheFontsColoursAndClassesTheWindowsUse) {
  for (const char* font :
       {"system_12", "system_14", "system_16", "system_18", "system_20", "system_bold_14",
        "system_bold_16", "system_bold_18", "system_bold_20", "system_bold_22", "system_bold_30",
        "system_button_12", "system_button_bold_18"}) {
    EXPECT_NE(ui::SkinResourceManager::FindFont(font), nullptr) << font;
  }
  // Both 12 px fonts are marked default; the later one wins.
  ASSERT_NE(ui::SkinResourceManager::FindFont(""), nullptr);
  EXPECT_EQ(ui::SkinResourceManager::FindFont("")->id, "system_button_12");
  EXPECT_EQ(ui::SkinResourceManager::FindFont("system_bold_18")->face, "system");
  EXPECT_EQ(ui::SkinResourceManager::FindFont("system_button_bold_18")->face, "button");

  for (const char* colour :
       {"white", "black", "red", "brown", "yellow", "yellow30", "yellow59", "green02", "gray34",
        "gray66", "gray7f", "gray80", "graya2", "grayba", "graydb", "transbkwhite_p40",
        "transbkblack", "transbkblack_p80", "transbkblack_p10"}) {
    EXPECT_TRUE(ui::SkinResourceManager::GetTextColor(colour).has_value()) << colour;
  }
  for (const char* cls : {"btn_close", "btn_pause", "btn_continue", "progress_white",
                          "btn_download_predlc", "btn_continue_predlc", "btn_pause_predlc",
                          "btn_check", "btn_radio", "language_list", "language_item"}) {
    EXPECT_EQ(CheckReference("main", "class", cls), "") << cls;
  }
}

TEST_F(SkinFilesTest, MainWindowHasEveryControlTheCodeLooksUp) {
  BuildMainWindow();
  EXPECT_EQ(form_->GetInitSize().cx, 1340);
  EXPECT_EQ(form_->GetInitSize().cy, 750);
  for (const char* name : {"btn_close", "btn_settings", "minbtn", "btn_game"})
    EXPECT_NE(form_->FindControl<ui::Button>(name), nullptr) << name;
  for (const char* name : {"wnd_title", "text_version", "text_title_main", "text_title_sub"})
    EXPECT_NE(form_->FindControl<ui::Label>(name), nullptr) << name;
  EXPECT_NE(form_->FindControl<ui::HBox>("jump_links"), nullptr);
  EXPECT_EQ(form_->FindControl<ui::Label>("wnd_title")->GetTextKey(), "STRING_GAME_TITLE");
  for (const char* name : {"webview", "webview_debug"}) {
    ui::Control* view = form_->FindControl(name);
    ASSERT_NE(view, nullptr) << name;
    EXPECT_EQ(view->GetFixedWidth(), 490);
    EXPECT_EQ(view->GetFixedHeight(), 305);
  }
  // This edition has no carousel and no news tabs.
  for (const char* name : {"scroll_pages", "dot_list", "btn_scroll_left", "btn_scroll_right",
                           "tab_labels", "tab_pages"}) {
    EXPECT_EQ(form_->FindControl(name), nullptr) << name;
  }
  // The logo follows the language; only the channel "VN" shows the publisher and the rating.
  ui::Control* logo = form_->FindControl("img_logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->GetExtraAttribute("bkimageadaptlanguage"), "true");
  for (const char* variant : {"en", "ja", "zh_CN", "zh_TW"})
    EXPECT_TRUE(FileExists(kTheme + "/main/img_logo_" + variant + ".png")) << variant;
  EXPECT_FALSE(FileExists(kTheme + "/main/img_logo_ko.png"));
  for (const char* name : {"img_logo_publisher", "img_age_limit"})
    EXPECT_EQ(form_->FindControl(name)->GetExtraAttribute("channel"), "VN") << name;

  auto* assets = form_->FindControl<ui::TabBox>("tab_assets");
  auto* predlc = form_->FindControl<ui::TabBox>("tab_predlc");
  auto page = [](ui::TabBox* tabs, int index) {
    return static_cast<ui::Box*>(tabs->GetItemAt(index));
  };
  ui::Box* setup = page(assets, 1);
  EXPECT_NE(setup->FindSubControl<ui::Label>("text_set_path"), nullptr);
  EXPECT_NE(setup->FindSubControl<ui::Button>("btn_set_path"), nullptr);
  EXPECT_EQ(setup->FindSubControl<ui::Label>("text_title")->GetTextKey(), "STRING_SET_PATH");
  ui::Box* download = page(assets, 2);
  for (const char* name : {"text_download_info", "text_download_time", "text_download_speed"})
    EXPECT_NE(download->FindSubControl<ui::Label>(name), nullptr) << name;
  EXPECT_NE(download->FindSubControl<ui::Progress>("progress"), nullptr);
  EXPECT_NE(download->FindSubControl<ui::Button>("btn_download_ctrl"), nullptr);
  ui::Box* check = page(assets, 3);
  EXPECT_NE(check->FindSubControl<ui::Label>("text_check_asset"), nullptr);
  EXPECT_NE(check->FindSubControl<ui::Progress>("progress"), nullptr);
  for (int index : {1, 2, 3}) {
    ui::Box* p = page(predlc, index);
    EXPECT_NE(p->FindSubControl<ui::Box>("box_hint"), nullptr) << index;
    EXPECT_NE(p->FindSubControl<ui::Label>("text_title"), nullptr) << index;
    EXPECT_NE(p->FindSubControl<ui::Label>("text_info"), nullptr) << index;
  }
  EXPECT_NE(page(predlc, 1)->FindSubControl<ui::Button>("btn_download_ctrl"), nullptr);
  EXPECT_NE(page(predlc, 2)->FindSubControl<ui::Button>("btn_download_ctrl"), nullptr);
  EXPECT_NE(page(predlc, 2)->FindSubControl<ui::Progress>("progress"), nullptr);
}

// Every control that is shown lies inside its parent, with each page of both tab boxes.
TEST_F(SkinFilesTest, EveryPageFitsItsPlace) {
  BuildMainWindow();
  std::vector<std::string> overflows;
  auto inside = [](const ui::UiRect& inner, const ui::UiRect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
  };
  std::function<void(ui::Box*, const std::string&)> walk = [&](ui::Box* box,
                                                               const std::string& where) {
    for (size_t i = 0; i < box->GetCount(); ++i) {
      if (!box->IsChildShown(i)) continue;
      ui::Control* child = box->GetItemAt(i);
      std::string name =
          where + "/" + (child->GetName().empty() ? child->GetType() : child->GetName());
      if (!inside(child->GetPos(), box->GetPos())) overflows.push_back(name);
      if (auto* inner = dynamic_cast<ui::Box*>(child)) walk(inner, name);
    }
  };
  auto* assets = form_->FindControl<ui::TabBox>("tab_assets");
  auto* predlc = form_->FindControl<ui::TabBox>("tab_predlc");
  for (int index = 0; index < 4; ++index) {
    assets->SelectPage(index);
    predlc->SelectPage(index);
    form_->Layout();
    ui::UiRect window{0, 0, 1340, 750};
    EXPECT_TRUE(inside(form_->GetRoot()->GetPos(), window));
    walk(form_->GetRoot(), "page " + std::to_string(index));
  }
  EXPECT_TRUE(overflows.empty()) << testing::PrintToString(overflows);
  EXPECT_EQ(form_->FindControl("tab_assets")->GetPos().Width(), 950);
  EXPECT_EQ(form_->FindControl("webview")->GetPos().Width(), 490);
}

TEST_F(SkinFilesTest, EveryImageFontColourClassAndKeyTheFilesNameExists) {
  std::vector<std::string> files = {"skin.xml"};
  for (const char* page : kMainPages) files.push_back(page);
  std::vector<std::string> complaints;
  for (const std::string& file : files) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(ReadFile(kTheme + "/main/" + file).c_str())) << file;
    for (pugi::xpath_node found : doc.select_nodes("//*")) {
      for (pugi::xml_attribute a : found.node().attributes()) {
        std::string complaint = CheckReference("main", a.name(), a.value());
        if (!complaint.empty()) complaints.push_back(file + ": " + complaint);
      }
    }
  }
  EXPECT_TRUE(complaints.empty()) << testing::PrintToString(complaints);
}

}  // namespace
