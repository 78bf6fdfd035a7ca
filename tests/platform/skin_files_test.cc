// The shipped skin, built by the kit from the real files: global.xml's fonts, colours and
// classes, the main window with its state and pre-download pages, and the dialogs with the
// settings window's tabs and pages. Every control the windows look up is there with its
// kind, every page fits its place, and every image, font, colour, class and language key that
// the files name exists.
#include <glib.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <sys/stat.h>
#include <functional>
#include <string>
#include <vector>

#include "Launcher/core/language_table.h"
#include "Platform/ui/label.h"
#include "Platform/ui/list_box.h"
#include "Platform/ui/skin_builder.h"
#include "Platform/ui/window_impl_base.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;

// The path comes from the KTN_SOURCE_DIR macro, so the tests read the resources in the source tree
// itself. It has no slash at the end: code that adds a folder or file puts its own "/" first.
const std::string kTheme = std::string(KTN_SOURCE_DIR) + "/resources/themes/default";

// True for a regular file only; a directory of that name gives false. The order of the two tests
// matters, because stat() fills info only when it succeeds, and S_ISREG must not read it
// otherwise.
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
  // A plain control stands in for the web view, which is enough here because the tests read only
  // its name, its fixed size and its place. Any other class name gets null.
  std::unique_ptr<ui::Control> CreateControl(const std::string& cls) override {
    return cls == "CefControl" ? std::make_unique<ui::Control>() : nullptr;
  }
};

// Any dialog of the skin, built headless as its form will build it.
class DialogSkinForm : public ui::WindowImplBase {
 public:
  // Both strings are taken by value and moved in, so the form owns its copies and the table's C
  // strings can be passed directly.
  DialogSkinForm(std::string folder, std::string file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string GetWindowClassName() const override { return "SkinForm"; }
  std::string GetSkinFolder() override { return folder_; }
  std::string GetSkinFile() override { return file_; }

 private:
  std::string folder_;
  std::string file_;
};

// A control the form finds by name, with the kit class it must have.
struct NamedControl {
  const char* name;
  // Compared with the control's own GetType(), so it must be the exact kind: the name of a base
  // class does not match. A check box listed as "Option" would be a complaint.
  const char* type;
};

struct DialogSkin {
  const char* folder;
  const char* file;
  // Width and height are compared with the form's GetInitSize(), the size that the skin file asks
  // for, and not with a size after layout.
  int width;
  int height;
  std::vector<NamedControl> controls;
  // Names the form tries that this skin must not have.
  std::vector<const char*> absent;
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Two tests walk it: one resolves the resources each file names, the other builds each
// form. A new entry is therefore covered by both.
const std::vector<DialogSkin>& DialogSkins() {
  // The folder alone does not identify an entry: "predlc" appears twice, once for skin.xml and
  // once for popup_skin.xml.
  static const std::vector<DialogSkin> skins = {
      {"msgbox",
       "skin.xml",
       504,
       320,
       {{"card", "VBox"},
        {"title", "Label"},
        {"content", "Label"},
        {"detail", "Label"},
        {"btn_yes", "Button"},
        {"btn_no", "Button"}},
       {"btn_close"}},
      {"optionsbox",
       "skin.xml",
       504,
       320,
       {{"content", "Label"}, {"option_vlist", "VBox"}, {"btn_ok", "Button"}},
       {"btn_close"}},
      {"setup",
       "skin.xml",
       584,
       420,
       {{"btn_close", "Button"},
        {"text_set_path", "Label"},
        {"btn_change", "Button"},
        {"lable_need_space", "Label"},
        {"lable_free_space", "Label"},
        {"btn_ok", "Button"}},
       {}},
      {"predlc",
       "skin.xml",
       580,
       418,
       {{"wnd_title", "Label"},
        {"btn_close", "Button"},
        {"content", "Label"},
        {"size_box", "HBox"},
        {"text_size_title", "Label"},
        {"text_size_value", "Label"},
        {"space_box", "HBox"},
        {"text_space_title", "Label"},
        {"text_space_value", "Label"},
        {"btn_cancel", "Button"},
        {"btn_confirm", "Button"}},
       {}},
      {"predlc",
       "popup_skin.xml",
       318,
       212,
       {{"text_title", "Label"},
        {"text_info", "Label"},
        {"text_dlc_size_title", "Label"},
        {"text_dlc_size", "Label"},
        {"text_dlc_time_title", "Label"},
        {"text_dlc_time", "Label"},
        {"text_dlc_speed_title", "Label"},
        {"text_dlc_speed", "Label"}},
       {}},
      {"setting",
       "skin.xml",
       844,
       540,
       {{"wnd_title", "Label"},
        {"btn_close", "Button"},
        {"setting_btns", "ListBox"},
        {"setting_pages", "ListBox"},
        {"btn_cancel", "Button"},
        {"btn_confirm", "Button"}},
       {}},
  };
  return skins;
}

// The settings window's element files, filled into list elements as the window does.
struct ElementSkin {
  // Holds the folder too, as in "setting/tab_page0.xml", because the string goes to
  // FillBoxFromXml() as it is. DialogSkin keeps folder and file apart instead.
  const char* file;
  std::vector<NamedControl> controls;
  std::vector<const char*> absent;
};

// The resource test names the same four files in a list of its own, with the folder split off, so
// a file added here has to be added there as well.
const std::vector<ElementSkin>& SettingElements() {
  static const std::vector<ElementSkin> elements = {
      {"setting/tab_label.xml", {{"tab_name", "Label"}}, {}},
      {"setting/tab_page0.xml",
       {{"vbox_set_language", "VBox"},
        {"combo_set_language", "Combo"},
        {"checkbox_start", "CheckBox"},
        {"option_trayicon", "Option"},
        {"option_exit", "Option"},
        {"option_on", "Option"},
        {"option_off", "Option"},
        {"speed_tip", "Control"},
        {"option_nolimit_speed", "Option"},
        {"option_limit_speed", "Option"},
        {"text_speed", "RichEdit"},
        {"predlc_speed_tip", "Control"},
        {"predlc_option_nolimit_speed", "Option"},
        {"predlc_option_limit_speed", "Option"},
        {"predlc_text_speed", "RichEdit"}},
       {}},
      {"setting/tab_page1.xml",
       {{"local_tip", "Control"},
        {"btn_find_game", "Button"},
        {"text_game_path", "Label"},
        {"btn_repair_game", "Button"}},
       {"repair_tip"}},
      {"setting/tab_page2.xml",
       {{"btn_launcher_update", "Button"},
        {"label_launcher_version", "Label"},
        {"btn_game_update", "Button"},
        {"label_game_version", "Label"},
        {"btn_agreement", "Button"},
        {"btn_privacy", "Button"}},
       {}},
  };
  return elements;
}

// Names that are missing or of another kind, as "name: found type" complaints.
std::vector<std::string> MissingControls(ui::Box* root, const std::vector<NamedControl>& wanted,
                                         const std::vector<const char*>& absent) {
  // Every mismatch is collected instead of stopping at the first, so one run shows all that is
  // wrong with a skin. An empty result means that it matches.
  std::vector<std::string> complaints;
  for (const NamedControl& c : wanted) {
    ui::Control* found = root->FindByName(c.name);
    if (!found) {
      complaints.push_back(std::string(c.name) + ": missing");
    } else if (found->GetType() != c.type) {
      // For example, a "card" that was wanted as a VBox but is an HBox gives "card: is a HBox".
      complaints.push_back(std::string(c.name) + ": is a " + found->GetType());
    }
  }
  for (const char* name : absent) {
    if (root->FindByName(name)) complaints.push_back(std::string(name) + ": must not exist");
  }
  return complaints;
}

// The order is part of the contract: a page's position among the files of its own tab box becomes
// its index there. "tab_predlc_download.xml" is entry 6 of this array but page 2 of tab_predlc,
// and the tests reach the pages by these indexes.
const char* const kMainPages[] = {"tab_asset_none.xml",      "tab_asset_setup.xml",
                                  "tab_asset_download.xml",  "tab_asset_check.xml",
                                  "tab_predlc_none.xml",     "tab_predlc_before.xml",
                                  "tab_predlc_download.xml", "tab_predlc_finish.xml"};

// Each test starts from freshly loaded global resources. These belong to the object that
// SkinResources() returns, which outlives a test, so SetUp() and TearDown() both reset them and
// nothing leaks from one test into the next.
class SkinFilesTest : public ::testing::Test {
 protected:
  // The resource path has to be set before LoadGlobalXml(), which finds its file through it. A
  // failed ASSERT here makes gtest skip the test body, but TearDown() still runs.
  void SetUp() override {
    ui::SkinResources().ResetGlobalResources();
    ui::SkinResources().SetResourcePath(kTheme);
    ASSERT_TRUE(english_.LoadFile(std::string(KTN_SOURCE_DIR) + "/resources/lang/en.ini"));
    // The hook captures this fixture and reads english_, so it may stay installed only as long as
    // the fixture lives.
    ui::SkinResources().SetTextLookupHook(
        [this](const std::string& key) { return english_.GetStringUtf8(key); });
    ASSERT_TRUE(ui::SkinResources().LoadGlobalXml());
  }
  void TearDown() override {
    // Null in the tests that build only dialogs, since those close their own forms. Nothing here
    // deletes the form, and it is not touched after Close().
    if (form_) form_->Close();
    // Runs whatever is already waiting in the default GLib context, including work left by dialogs
    // that a test closed itself. FALSE means do not block, so the loop ends as soon as nothing is
    // ready. It comes before the reset so that late callbacks still find the hook and the
    // resources in place.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // gtest destroys the fixture after TearDown(), and a hook left behind would then point to a
    // dead object.
    ui::SkinResources().SetTextLookupHook(nullptr);
    ui::SkinResources().ResetGlobalResources();
  }

  // Builds the main window and fills its two tab boxes the way the main window does.
  void BuildMainWindow() {
    // Stored in form_ before the first check, so TearDown() closes the window even if one of the
    // checks below fails.
    form_ = new MainSkinForm;
    // ASSERT macros leave the function with a plain return, which is why this helper returns void
    // and leaves its result in form_.
    ASSERT_TRUE(form_->CreateHeadless(nullptr, "Launcher"));
    auto* assets = form_->FindControl<ui::TabBox>("tab_assets");
    auto* predlc = form_->FindControl<ui::TabBox>("tab_predlc");
    ASSERT_TRUE(assets && predlc);
    for (const char* page : kMainPages) {
      // Each page gets a box of its own, filled while this loop still owns it. The move into Add()
      // then hands it to the tab box.
      auto box = std::make_unique<ui::VBox>();
      ASSERT_TRUE(ui::SkinResources().FillBoxFromXml(box.get(), std::string("main/") + page))
          << page;
      // rfind() with position 0 tests for a prefix: "tab_asset_check.xml" goes to tab_assets, and
      // "tab_predlc_none.xml", which does not start that way, to tab_predlc.
      ui::TabBox* tabs = std::string(page).rfind("tab_asset", 0) == 0 ? assets : predlc;
      ASSERT_TRUE(tabs->Add(std::move(box)));
    }
  }

  // The full path of an image of a file in the skin folder: "file.png" or "file='file.png' ...".
  static std::string ImagePath(const std::string& folder, const std::string& spec) {
    // A value without "=" is the file name itself. With "=", as in "file='a.png'
    // corner='4,4,4,4'", it is an attribute list and only the value of "file" is kept, here
    // "a.png". A list without "file" leaves the whole text as the name, so the complaint shows it
    // in full.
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
    // The name must end in "image": "bkimage" counts, "bkimageadaptlanguage" does not, as its
    // value is a flag and no file. The length test comes first because size() - 5 would wrap round
    // for a shorter name and compare() would throw.
    bool image = name.size() >= 5 && name.compare(name.size() - 5, 5, "image") == 0;
    // Unlike the image test, this matches "color" anywhere in the name, so "textcolor" and
    // "bkcolor" both count.
    bool colour = name.find("color") != std::string::npos;
    if (image && !ui::SkinResources().LoadCachedImage(ImagePath(folder, value)))
      return "image not found or not decodable: " + value;
    if (colour && !ui::SkinResources().ResolveColor(value)) return "unknown colour " + value;
    if (name == "font" && !ui::SkinResources().FindFont(value)) return "unknown font " + value;
    // Only the English table is asked, so a key passes when en.ini gives it a text that is not
    // empty.
    if ((name == "textid" || name == "tooltiptextid") && english_.GetStringUtf8(value).empty())
      return "language key without text: " + value;
    // A class is a bundle of further attributes, so each of them goes through the same checks by
    // recursion. The folder is passed on: an image named in a class is looked for in the folder of
    // the file that uses the class.
    if (name == "class") {
      // One attribute may name several classes, separated by spaces. The first that fails ends the
      // check.
      for (const std::string& cls : ui::SplitWords(value)) {
        const std::string* attributes = ui::SkinResources().GetClassAttributes(cls);
        if (!attributes) return "unknown class " + cls;
        for (const auto& [inner, inner_value] : ui::ParseAttributeList(*attributes)) {
          std::string complaint = CheckReference(folder, inner, inner_value);
          // The class name is put in front, so a complaint from inside "btn_close" reads
          // "btn_close: unknown colour ..." and points to the class and not only to the file that
          // uses it.
          if (!complaint.empty()) return cls + ": " + complaint;
        }
      }
    }
    return "";
  }

  // Serves both the text hook and the language key check, so the windows and the check see the
  // same texts.
  LanguageTable english_;
  MainSkinForm* form_ = nullptr;
};

TEST_F(SkinFilesTest, GlobalXmlHoldsTheFontsColoursAndClassesTheWindowsUse) {
  for (const char* font :
       {"system_12", "system_14", "system_16", "system_18", "system_20", "system_bold_14",
        "system_bold_16", "system_bold_18", "system_bold_20", "system_bold_22", "system_bold_30",
        "system_button_12", "system_button_bold_18"}) {
    EXPECT_NE(ui::SkinResources().FindFont(font), nullptr) << font;
  }
  // Both 12 px fonts are marked default; the later one wins.
  ASSERT_NE(ui::SkinResources().FindFont(""), nullptr);
  EXPECT_EQ(ui::SkinResources().FindFont("")->id, "system_button_12");
  // The two fonts differ in face, not only in id, so buttons can be drawn in another typeface than
  // the other texts.
  EXPECT_EQ(ui::SkinResources().FindFont("system_bold_18")->face, "system");
  EXPECT_EQ(ui::SkinResources().FindFont("system_button_bold_18")->face, "button");

  for (const char* colour :
       {"white", "black", "red", "brown", "yellow", "yellow30", "yellow59", "green02", "gray34",
        "gray66", "gray7f", "gray80", "graya2", "grayba", "graydb", "transbkwhite_p40",
        "transbkblack", "transbkblack_p80", "transbkblack_p10"}) {
    EXPECT_TRUE(ui::SkinResources().GetTextColor(colour).has_value()) << colour;
  }
  for (const char* cls : {"btn_close", "btn_pause", "btn_continue", "progress_white",
                          "btn_download_predlc", "btn_continue_predlc", "btn_pause_predlc",
                          "btn_check", "btn_radio", "language_list", "language_item"}) {
    // Goes in through the "class" attribute, which checks that the class exists and also that all
    // it refers to resolves, with images taken from the main folder.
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
  // Both views must have the same fixed size.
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
  // An ASSERT and not an EXPECT, since the next line uses the pointer.
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->GetExtraAttribute("bkimageadaptlanguage"), "true");
  // The variants are separate files with the language in the name, such as img_logo_zh_CN.png.
  // They appear in no attribute, so the test of the named resources would not notice a lost one.
  for (const char* variant : {"en", "ja", "zh_CN", "zh_TW"})
    EXPECT_TRUE(FileExists(kTheme + "/main/img_logo_" + variant + ".png")) << variant;
  EXPECT_FALSE(FileExists(kTheme + "/main/img_logo_ko.png"));
  for (const char* name : {"img_logo_publisher", "img_age_limit"})
    EXPECT_EQ(form_->FindControl(name)->GetExtraAttribute("channel"), "VN") << name;

  auto* assets = form_->FindControl<ui::TabBox>("tab_assets");
  auto* predlc = form_->FindControl<ui::TabBox>("tab_predlc");
  // The cast to Box holds because BuildMainWindow() puts only VBox pages into the two tab boxes.
  auto page = [](ui::TabBox* tabs, int index) {
    return static_cast<ui::Box*>(tabs->GetItemAt(index));
  };
  // From here on the search starts at one page and not at the form, because names repeat:
  // "text_title" is on the setup page and on three pre-download pages, and "progress" is on
  // several. A search of the whole window could return the control of another page.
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
  // Page 0 is the "none" page, from which no control is expected. The other three share a hint box
  // with a title and an info text; the button and the progress bar are checked below only for the
  // pages that need them.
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
  // Touching edges count as inside, so a child may fill its parent completely.
  auto inside = [](const ui::UiRect& inner, const ui::UiRect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
  };
  // A std::function and not a plain lambda, because the body calls itself by name. The second
  // argument gathers the path for the report, such as "page 2/HBox/progress", with the type in
  // place of an empty name.
  std::function<void(ui::Box*, const std::string&)> walk = [&](ui::Box* box,
                                                               const std::string& where) {
    for (size_t i = 0; i < box->GetCount(); ++i) {
      // Hidden children are skipped, so a single walk cannot judge every page; the loop below
      // selects them in turn.
      if (!box->IsChildShown(i)) continue;
      ui::Control* child = box->GetItemAt(i);
      std::string name =
          where + "/" + (child->GetName().empty() ? child->GetType() : child->GetName());
      // Each control is compared only with its direct parent. As the root is checked against the
      // window, a chain without a complaint also proves that the innermost control lies in the
      // window. The walk goes on below a control that sticks out, so its children are still
      // checked.
      if (!inside(child->GetPos(), box->GetPos())) overflows.push_back(name);
      if (auto* inner = dynamic_cast<ui::Box*>(child)) walk(inner, name);
    }
  };
  auto* assets = form_->FindControl<ui::TabBox>("tab_assets");
  auto* predlc = form_->FindControl<ui::TabBox>("tab_predlc");
  // Both tab boxes have four pages, so one pass can show page N of each, and four passes cover all
  // eight.
  for (int index = 0; index < 4; ++index) {
    assets->SelectPage(index);
    predlc->SelectPage(index);
    // Must follow the selection and come before any GetPos(), since the walk reads the places that
    // the layout works out.
    form_->Layout();
    ui::UiRect window{0, 0, 1340, 750};
    EXPECT_TRUE(inside(form_->GetRoot()->GetPos(), window));
    walk(form_->GetRoot(), "page " + std::to_string(index));
  }
  EXPECT_TRUE(overflows.empty()) << testing::PrintToString(overflows);
  // 950 and 490 add up to 1440, more than the window's 1340, so the two cannot stand side by side
  // without overlapping.
  EXPECT_EQ(form_->FindControl("tab_assets")->GetPos().Width(), 950);
  EXPECT_EQ(form_->FindControl("webview")->GetPos().Width(), 490);
}

// Works on the raw XML and not on built windows, so it also sees attributes of parts that are
// hidden or that no test looks up. global.xml is not in the list; its classes are checked where a
// file names them.
TEST_F(SkinFilesTest, EveryImageFontColourClassAndKeyTheFilesNameExists) {
  std::vector<std::pair<std::string, std::string>> files = {{"main", "skin.xml"}};
  for (const char* page : kMainPages) files.emplace_back("main", page);
  for (const DialogSkin& skin : DialogSkins()) files.emplace_back(skin.folder, skin.file);
  for (const char* file : {"tab_label.xml", "tab_page0.xml", "tab_page1.xml", "tab_page2.xml"})
    files.emplace_back("setting", file);
  std::vector<std::string> complaints;
  for (const auto& [folder, file] : files) {
    pugi::xml_document doc;
    // A text that does not parse ends the test here, because an empty document would have no
    // attributes and would pass without being checked.
    ASSERT_TRUE(doc.load_string(ReadFile(kTheme + "/" + folder + "/" + file).c_str()))
        << folder << "/" << file;
    for (pugi::xpath_node found : doc.select_nodes("//*")) {
      for (pugi::xml_attribute a : found.node().attributes()) {
        std::string complaint = CheckReference(folder, a.name(), a.value());
        if (!complaint.empty()) complaints.push_back(folder + "/" + file + ": " + complaint);
      }
    }
  }
  EXPECT_TRUE(complaints.empty()) << testing::PrintToString(complaints);
}

TEST_F(SkinFilesTest, EachDialogHasItsSizeAndEveryControlItsFormLooksUp) {
  for (const DialogSkin& skin : DialogSkins()) {
    // Adds the folder and file to each failure inside the loop; without it a wrong size would not
    // tell which of the dialogs it belongs to.
    SCOPED_TRACE(std::string(skin.folder) + "/" + skin.file);
    // Kept in a local and closed at the end of each turn, so form_ stays null and TearDown() has
    // nothing to close.
    auto* form = new DialogSkinForm(skin.folder, skin.file);
    ASSERT_TRUE(form->CreateHeadless(nullptr, "SkinForm"));
    EXPECT_EQ(form->GetInitSize().cx, skin.width);
    EXPECT_EQ(form->GetInitSize().cy, skin.height);
    std::vector<std::string> complaints =
        MissingControls(form->GetRoot(), skin.controls, skin.absent);
    EXPECT_TRUE(complaints.empty()) << testing::PrintToString(complaints);
    form->Close();
  }
}

// The sizes checked here are the fixed ones written in the skin, so no layout is needed.
TEST_F(SkinFilesTest, DialogControlsHaveTheSizesKeysAndGroupsTheirFormsRelyOn) {
  // Uses EXPECT because ASSERT needs a function that returns void, and this lambda returns the
  // form. The caller has to close it.
  auto build = [](const char* folder, const char* file) {
    auto* form = new DialogSkinForm(folder, file);
    EXPECT_TRUE(form->CreateHeadless(nullptr, "SkinForm"));
    return form;
  };
  auto width = [](ui::Window* form, const char* name) {
    return form->FindControl(name)->GetFixedWidth();
  };
  // Compares the key and not the shown text, so a changed translation does not break the test.
  // Buttons such as "btn_change" are read as labels here too.
  auto key = [](ui::Window* form, const char* name) {
    return form->FindControl<ui::Label>(name)->GetTextKey();
  };

  // The message box's card grows from its fixed height, so it must have one.
  ui::Window* box = build("msgbox", "skin.xml");
  auto* card = box->FindControl<ui::VBox>("card");
  EXPECT_EQ(card->GetFixedWidth(), 504);
  EXPECT_EQ(card->GetFixedHeight(), 320);
  // The padding leaves 504 - 36 - 36 = 432 of the card's width, so the texts of 410 below fit into
  // it.
  EXPECT_EQ(card->GetPadding(), (ui::UiRect{36, 36, 36, 36}));
  EXPECT_EQ(width(box, "content"), 410);
  EXPECT_EQ(width(box, "detail"), 410);
  EXPECT_EQ(width(box, "btn_yes"), 156);
  EXPECT_EQ(box->FindControl("btn_yes")->GetFixedHeight(), 52);
  // The two answers must look different at rest, so that the user can tell them apart by more than
  // their texts.
  EXPECT_NE(box->FindControl("btn_yes")->GetStateImage(ui::ControlState::Normal),
            box->FindControl("btn_no")->GetStateImage(ui::ControlState::Normal));
  for (ui::ControlState state : {ui::ControlState::Normal, ui::ControlState::Hot,
                                 ui::ControlState::Pushed, ui::ControlState::Disabled}) {
    EXPECT_FALSE(box->FindControl("btn_yes")->GetStateImage(state).empty());
    EXPECT_FALSE(box->FindControl("btn_no")->GetStateImage(state).empty());
  }
  box->Close();

  ui::Window* options = build("optionsbox", "skin.xml");
  EXPECT_EQ(width(options, "content"), 420);
  EXPECT_EQ(options->FindControl<ui::Box>("option_vlist")->GetChildMargin(), 14);
  // The list must be empty in the skin: the options are not part of the file, and a leftover
  // sample entry would show up beside the real ones.
  EXPECT_EQ(options->FindControl<ui::Box>("option_vlist")->GetCount(), 0u);
  options->Close();

  ui::Window* setup = build("setup", "skin.xml");
  EXPECT_EQ(width(setup, "text_set_path"), 378);
  EXPECT_EQ(key(setup, "btn_change"), "STRING_INSTALL_CHANGE");
  EXPECT_EQ(key(setup, "btn_ok"), "STRING_INSTALL_INSTALL");
  setup->Close();

  ui::Window* predlc = build("predlc", "skin.xml");
  EXPECT_EQ(width(predlc, "wnd_title"), 500);
  EXPECT_EQ(width(predlc, "content"), 480);
  EXPECT_EQ(predlc->FindControl("content")->GetFixedHeight(), 110);
  EXPECT_EQ(key(predlc, "wnd_title"), "STRING_PREDLC_WND_TITLE");
  EXPECT_EQ(key(predlc, "text_space_title"), "STRING_PREDLC_WND_SPACE");
  EXPECT_EQ(key(predlc, "btn_cancel"), "STRING_CANCEL");
  EXPECT_EQ(key(predlc, "btn_confirm"), "STRING_CONFIRM");
  // Cancel comes first in the row of answers.
  ui::Box* row = predlc->FindControl("btn_cancel")->GetParent();
  // Both must share one parent, as the indexes compared next mean something only within the same
  // box.
  EXPECT_EQ(row, predlc->FindControl("btn_confirm")->GetParent());
  EXPECT_LT(row->GetItemIndex(predlc->FindControl("btn_cancel")),
            row->GetItemIndex(predlc->FindControl("btn_confirm")));
  predlc->Close();

  ui::Window* popup = build("predlc", "popup_skin.xml");
  EXPECT_EQ(key(popup, "text_info"), "STRING_PREDLC_TIP_INFO");
  EXPECT_EQ(key(popup, "text_dlc_speed_title"), "STRING_PREDLC_TIP_SPEED");
  popup->Close();

  ui::Window* setting = build("setting", "skin.xml");
  // The same 240 as the fixed width of a tab in tab_label.xml, which the next test checks, so a
  // tab is as wide as its list. Change both together.
  EXPECT_EQ(width(setting, "setting_btns"), 240);
  EXPECT_EQ(setting->FindControl<ui::Box>("setting_pages")->GetChildMargin(), 22);
  EXPECT_EQ(key(setting, "wnd_title"), "STRING_SETTING");
  setting->Close();
}

TEST_F(SkinFilesTest, SettingsTabAndPagesFillListElements) {
  for (const ElementSkin& element : SettingElements()) {
    SCOPED_TRACE(element.file);
    // A new element for each file, so that a control left from the previous file cannot hide one
    // that is missing from this one.
    ui::ListContainerElement box;
    ASSERT_TRUE(ui::SkinResources().FillBoxFromXml(&box, element.file));
    std::vector<std::string> complaints = MissingControls(&box, element.controls, element.absent);
    EXPECT_TRUE(complaints.empty()) << testing::PrintToString(complaints);
  }
  ui::ListContainerElement tab;
  ASSERT_TRUE(ui::SkinResources().FillBoxFromXml(&tab, "setting/tab_label.xml"));
  // The size is read from the element itself and not from a child: the file's outermost settings
  // are applied to the box that was passed in.
  EXPECT_EQ(tab.GetFixedWidth(), 240);
  EXPECT_EQ(tab.GetFixedHeight(), 54);
  // The current tab's name is disabled, which draws it black; the others are grey.
  auto* name = tab.FindSubControl<ui::Label>("tab_name");
  EXPECT_EQ(name->GetStateTextColor(ui::ControlState::Disabled), "black");
  EXPECT_NE(name->GetStateTextColor(ui::ControlState::Normal), "black");
  EXPECT_FALSE(name->IsMouseEnabled()) << "a click on the name must reach the tab";

  ui::ListContainerElement general;
  ASSERT_TRUE(ui::SkinResources().FillBoxFromXml(&general, "setting/tab_page0.xml"));
  // The general page has no fixed height, unlike the tab with its 54.
  EXPECT_EQ(general.GetFixedHeight(), ui::kSizeAuto);
  auto* combo = general.FindSubControl("combo_set_language");
  EXPECT_EQ(combo->GetFixedWidth(), 180);
  EXPECT_EQ(combo->GetFixedHeight(), 30);
  // Options that exclude each other must carry the same group name, and each pair needs its own.
  // If the two speed pairs shared one group, choosing a limit for the pre-download would clear the
  // choice for the normal download.
  const std::pair<const char*, const char*> groups[] = {
      {"option_trayicon", "option_shut"},
      {"option_exit", "option_shut"},
      {"option_on", "option_auto_download"},
      {"option_off", "option_auto_download"},
      {"option_nolimit_speed", "option_speed"},
      {"option_limit_speed", "option_speed"},
      {"predlc_option_nolimit_speed", "predlc_option_speed"},
      {"predlc_option_limit_speed", "predlc_option_speed"}};
  for (const auto& [option, group] : groups)
    EXPECT_EQ(general.FindSubControl<ui::Option>(option)->GetGroup(), group) << option;
  // The check box is read as an Option here, and its empty group keeps it independent: it can be
  // switched without touching any other option.
  EXPECT_EQ(general.FindSubControl<ui::Option>("checkbox_start")->GetGroup(), "");
  EXPECT_EQ(general.FindSubControl<ui::Label>("option_limit_speed")->GetText(), "");
  // The two speed fields must match in size, as they belong to two pairs of options built alike.
  for (const char* field : {"text_speed", "predlc_text_speed"}) {
    ui::Control* edit = general.FindSubControl(field);
    EXPECT_EQ(edit->GetFixedWidth(), 114) << field;
    EXPECT_EQ(edit->GetFixedHeight(), 36) << field;
  }

  ui::ListContainerElement resources;
  ASSERT_TRUE(ui::SkinResources().FillBoxFromXml(&resources, "setting/tab_page1.xml"));
  EXPECT_EQ(resources.FindSubControl("text_game_path")->GetFixedWidth(), 430);
  EXPECT_EQ(resources.FindSubControl("text_game_path")->GetFixedHeight(), 30);
}

}  // namespace
