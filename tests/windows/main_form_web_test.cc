// The main window's outward content, headless: which activity page the web view loads, the
// link buttons of the channel configuration and their clicks, and, on a test skin that has
// their controls, the poster carousel and the news tabs.
#include <gtest/gtest.h>

#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/common_config.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/carousel_elements.h"
#include "Launcher/windows/news_elements.h"
#include "Platform/ui/label.h"
#include "Platform/ui/list_box.h"
#include "Platform/ui/web_view.h"
#include "windows/main_window_harness.h"

namespace ktn {
namespace {

using testing_support::WriteFile;

// Drives the launcher's main window with clicks, window messages and carousel timers, and checks
// what it shows and which addresses it hands to the URL opener. The base fixture swaps that opener
// for a recorder, so a click's target can be compared without a browser starting. A test puts
// settings, gate address, posters or news into context_ before the open or the message that is to
// show them, because the window picks them up at those moments. The derived fixture adds a small
// skin with a carousel and news tabs, and its Tick moves the carousel by hand, so no test waits
// for real time.
class OuterContentTest : public MainWindowHarness {
 protected:
  void SetUp() override {
    MainWindowHarness::SetUp();
    // The recorder answers true, as an opener that succeeded would, so the click handler sees an
    // ordinary success.
    SetUrlOpener([this](const std::string& url) {
      opened_.push_back(url);
      return true;
    });
  }
  // The opener captures this and the web view switch outlives the fixture, so both are put back
  // here. Left in place, the opener would call into a destroyed object in a later test.
  void TearDown() override {
    SetUrlOpener(nullptr);
    ui::SetWebViewEnabled(false);
    MainWindowHarness::TearDown();
  }

  // Addresses in the order they were opened. gtest makes a new fixture for each test, so it starts
  // empty; a test that clicks several links clears it in between.
  std::vector<std::string> opened_;
};

// One window serves the whole table: each case sets the three inputs, sends a refresh and looks at
// the same view again.
TEST_F(OuterContentTest, ActivityPageComesFromTheSettingElseFromAPlainGateAddress) {
  ui::SetWebViewEnabled(true);
  ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  auto* view = form_->FindControl<ui::WebViewControl>("webview");
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->IsVisible()) << "hidden until a page has loaded";
  EXPECT_EQ(view->GetURL(), "") << "nothing to load before the gate has answered";

  LauncherContext& context = context_;
  struct Case {
    const char* name;
    const char* setting;
    const char* gate;
    const char* language;
    const char* loaded;  // null: nothing is loaded and the view is hidden
  };
  const std::vector<Case> cases = {
      {"the setting wins", "https://news.example/launcher", "https://act.example/p?id=3", "ko",
       "https://news.example/launcher"},
      {"the gate's address in the language", "", "https://act.example/p?id=3", "ko",
       "https://act.example/p?id=3&lang=ko"},
      {"no language is English", "", "http://act.example/p?id=3", "",
       "http://act.example/p?id=3&lang=en"},
      {"neither", "", "", "en", nullptr},
      {"a local file from the gate", "", "file:///etc/passwd?", "en", nullptr},
      {"script from the gate", "", "javascript:alert(1)//?", "en", nullptr},
      {"a blank in the gate's address", "", "https://act.example/a b?", "en", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.settings.serverSettings.ActivityURL = c.setting;
    context.texts.activityAddress.Set(c.gate);
    context.settings.UpdateEnvSettings([&](EnvSettings& s) { s.languageCode = c.language; });
    // Puts the view in a state that no case expects, empty but visible. Without this a refused
    // page could pass on what the case before it had left behind.
    view->LoadURL("");
    view->SetVisible(true);
    Send(WM_LAUNCHER_REFRESH);
    EXPECT_EQ(view->GetURL(), c.loaded ? c.loaded : "");
    EXPECT_EQ(view->IsVisible(), c.loaded != nullptr) << "a refused page hides the view";
  }
}

TEST_F(OuterContentTest, LinkButtonsFollowTheChannelConfigurationAndOpenTheirLinks) {
  LauncherContext& context = context_;
  // The configuration is loaded before the form opens, so that the link row already has its
  // entries when it is first built.
  ASSERT_TRUE(context.LoadCommonConfig());
  ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  auto* links = form_->FindControl<ui::Box>("jump_links");
  ASSERT_NE(links, nullptr);
  struct Expected {
    const char* id;
    const char* normal;
    const char* hot;
    const char* tooltip;
    // Compared with the event's "action" field, in spite of its name; the "uitype" field is
    // "community" for both buttons.
    const char* uitypeValue;
  };
  const std::vector<Expected> expected = {
      {"Forum_community", "img_link_community_normal.png", "img_link_community_hovered.png",
       "STRING_LINK_COMMUNITY", "community"},
      {"FAQ", "img_link_faq_normal.png", "img_link_faq_hovered.png", "STRING_LINK_FAQ", "faq"},
  };
  // Queued reports are keyed by endpoint address, so this string is also the key looked up below.
  // The bodies are read straight from the queue and nothing is flushed, so no server is needed.
  const std::string trackingUrl = "https://track.invalid/";
  downloads_.SetReportEndpoints(trackingUrl, "");
  for (const char* language : {"en", "ko"}) {
    SCOPED_TRACE(language);
    // The first pass checks the row as the open form built it. The second changes the language
    // texts, the stored code and the configuration before the relayout message, since the rebuilt
    // row takes its tooltips from the new language.
    if (std::string(language) != "en") {
      StartLanguage(language);
      context.settings.UpdateEnvSettings([&](EnvSettings& s) { s.languageCode = language; });
      ASSERT_TRUE(context.LoadCommonConfig());
      Send(WM_LAUNCHER_RELAYOUT);
    }
    form_->Layout();
    ASSERT_EQ(links->GetCount(), expected.size()) << "rebuilt, not added to";
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].id);
      ui::Control* button = links->GetItemAt(i);
      EXPECT_EQ(button->GetDataID(), expected[i].id);
      EXPECT_EQ(button->GetBkImage(), expected[i].normal);
      EXPECT_EQ(button->GetStateImage(ui::ControlState::Hot), expected[i].hot);
      EXPECT_EQ(button->GetToolTipText(), LanguageText(expected[i].tooltip));
      EXPECT_GT(button->GetPos().Width(), 0) << "as wide as its image";
      // Both records are emptied for each button, so the exact comparisons below see this click
      // alone.
      opened_.clear();
      downloads_.ClearReports();
      ClickControl(form_, button);
      EXPECT_EQ(opened_, std::vector<std::string>{context.channel.links[expected[i].id]});
      // The click leaves its telemetry as a task for the worker thread, which the harness keeps.
      // The event is in the queue only once that task has run.
      misc_.RunTasks();
      const auto& queues = downloads_.Reports().Queues();
      // These two checks must stop the test: at() throws for a missing key, and front() on an
      // empty container is undefined.
      ASSERT_EQ(queues.count(trackingUrl), 1u);
      const auto& bodies = queues.at(trackingUrl);
      ASSERT_EQ(bodies.size(), 1u);
      Json::Value event;
      ASSERT_TRUE(Json::Reader().parse(bodies.front(), event));
      EXPECT_EQ(event["uitype"].asString(), "community");
      EXPECT_EQ(event["action"].asString(), expected[i].uitypeValue);
    }
  }
}

// A main skin with a carousel and a news list, and the skins of their elements.
class CarouselAndNewsTest : public OuterContentTest {
 protected:
  // The base set-up has already started the UI resources with another skin. The files are
  // therefore written first and the resources restarted afterwards, before a test opens the form.
  void SetUp() override {
    OuterContentTest::SetUp();
    const std::string theme = dir_.Sub("skin/themes/default/");
    WriteFile(theme + "global.xml",
              R"(<Global><Font id="f" name="system" size="12" default="true"/></Global>)");
    // The poster list's width, its hscrollunit and the page width in scroll_page.xml are all 300.
    // expectShown relies on this when it expects poster 2 at offset 2 * 300 = 600, so the three
    // numbers change together.
    WriteFile(theme + "main/skin.xml", R"(<Window size="800,500"><VBox>
      <HBox height="200">
        <Button name="btn_scroll_left" width="30" height="30" fadevisible="true"/>
        <ListBox name="scroll_pages" layout="horizontal" width="300" height="200" hscrollunit="300"/>
        <Button name="btn_scroll_right" width="30" height="30" fadevisible="true"/>
      </HBox>
      <ListBox name="dot_list" layout="horizontal" height="20"/>
      <ListBox name="tab_labels" layout="horizontal" height="30"/>
      <TabBox name="tab_pages" height="200"/>
    </VBox></Window>)");
    WriteFile(theme + "main/scroll_dot.xml",
              R"(<ListContainerElement width="20" height="20">)"
              R"(<Button name="btn_dot" width="12" height="12"/></ListContainerElement>)");
    WriteFile(theme + "main/scroll_page.xml",
              R"(<ListContainerElement width="300" height="200">)"
              R"(<Control name="bk_image"/></ListContainerElement>)");
    WriteFile(theme + "main/tab_label.xml",
              R"(<ListContainerElement width="100" height="30">)"
              R"(<Label name="tab_name" mouse="false"/>)"
              R"(<Control name="tab_line" height="2" valign="bottom" fadevisible="true"/>)"
              R"(</ListContainerElement>)");
    WriteFile(theme + "main/tab_page.xml", R"(<ListBox/>)");
    WriteFile(theme + "main/news_item.xml",
              R"(<ListContainerElement height="30"><HBox>)"
              R"(<Label name="news_content"/><Label name="news_date" width="80"/>)"
              R"(</HBox></ListContainerElement>)");
    StopUiResources();
    StartUiResources(dir_.Sub("skin/"), nullptr, "themes/default", "en");
  }

  // One carousel period on the engine's thread, then what it asked of Main.
  void Tick() {
    misc_.RunTimers();
    Drain();
  }
};

TEST_F(CarouselAndNewsTest, CarouselAdvancesEveryPeriodAndWaitsAfterAManualMove) {
  LauncherContext& context = context_;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "poster" + std::to_string(i);
    // The second field is the key into channel.links, not an address; the click on a poster is
    // resolved through that map.
    context.channel.carouselPosters.push_back({name + ".png", name});
    context.channel.links[name] = "https://example.com/" + name;
  }
  ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  auto* dots = form_->FindControl<ui::ListBox>("dot_list");
  auto* pages = form_->FindControl<ui::ListBox>("scroll_pages");
  ui::Control* left = form_->FindControl("btn_scroll_left");
  ui::Control* right = form_->FindControl("btn_scroll_right");
  ASSERT_EQ(dots->GetCount(), 3u);
  ASSERT_EQ(pages->GetCount(), 3u);
  EXPECT_FALSE(pages->IsScrollBarVisible());
  EXPECT_TRUE(left->IsVisible());
  // Checks that dots, scroll offset and arrows agree on one index. The shown poster's dot is
  // selected but its button disabled, and an arrow is disabled at its end: index 0 has no left,
  // index 2 no right.
  auto expectShown = [&](int index) {
    EXPECT_EQ(dots->GetCurSel(), index);
    EXPECT_EQ(pages->GetScrollPos().cx, index * 300);
    for (int i = 0; i < 3; ++i) {
      auto* dot = static_cast<MainComponents::ScrollDot*>(dots->GetItemAt(i));
      EXPECT_EQ(dot->IsSelected(), i == index) << i;
      EXPECT_EQ(dot->GetButton()->IsEnabled(), i != index) << i;
    }
    EXPECT_EQ(left->IsEnabled(), index > 0);
    EXPECT_EQ(right->IsEnabled(), index < 2);
  };
  form_->Layout();
  expectShown(0);
  // The third period wraps from the last poster to the first. The run ends on 1, so the click on
  // the right arrow below has one more poster to go to.
  for (int index : {1, 2, 0, 1}) {
    SCOPED_TRACE(index);
    Tick();
    expectShown(index);
  }

  // A move by hand holds the carousel for four periods.
  ClickControl(form_, right);
  expectShown(2);
  // The four held periods leave poster 2 in place; the fifth is the first to move, and wraps to 0.
  for (int i = 0; i < 4; ++i) Tick();
  expectShown(2);
  Tick();
  expectShown(0);
  // Nothing lies left of the first.
  ClickControl(form_, left);
  expectShown(0);
  ClickControl(form_, static_cast<MainComponents::ScrollDot*>(dots->GetItemAt(2))->GetButton());
  expectShown(2);
  ClickControl(form_, left);
  expectShown(1);

  // The shown poster opens its link.
  auto* image = static_cast<ui::Box*>(pages->GetItemAt(1))->FindSubControl("bk_image");
  EXPECT_EQ(image->GetBkImage(), "poster1.png");
  ClickControl(form_, image);
  // opened_ has not been cleared since the test began, so the exact match also shows that the
  // arrow and dot clicks opened nothing.
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/poster1"});

  // A refresh without posters empties it and hides the buttons.
  context.channel.carouselPosters.clear();
  Send(WM_LAUNCHER_REFRESH);
  EXPECT_EQ(dots->GetCount(), 0u);
  EXPECT_EQ(pages->GetCount(), 0u);
  EXPECT_FALSE(left->IsVisible());
  EXPECT_FALSE(right->IsVisible());
  // The timer still fires with no posters left; the period must pass without selecting an item,
  // which -1 stands for.
  Tick();
  EXPECT_EQ(dots->GetCurSel(), -1);
}

// Six notices go in, and the page must hold the last four in their given order: item i shows
// notice i + 3, so items 0 to 3 are notices 3 to 6.
TEST_F(CarouselAndNewsTest, NewsTabsKeepTheLastFourItemsAndFollowTheSelectedTab) {
  LauncherContext& context = context_;
  std::vector<NewsItem> notices;
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    notices.push_back({"Notice " + n, "05-0" + n, "About notice " + n, "notice" + n});
    context.channel.links["notice" + n] = "https://example.com/notice/" + n;
  }
  context.channel.newsTabs = {{"Notices", notices}, {"Events", {{"Event", "06-01", "", "event"}}}};
  ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  auto* labels = form_->FindControl<ui::ListBox>("tab_labels");
  auto* pages = form_->FindControl<ui::TabBox>("tab_pages");
  ASSERT_EQ(labels->GetCount(), 2u);
  ASSERT_EQ(pages->GetCount(), 2u);
  auto label = [&](int i) { return static_cast<ui::Box*>(labels->GetItemAt(i)); };
  // The selected tab is marked by a disabled name and a visible line, the other tab by the
  // reverse.
  auto expectSelected = [&](int index) {
    EXPECT_EQ(pages->GetCurSel(), index);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(static_cast<ui::ListContainerElement*>(label(i))->IsSelected(), i == index);
      EXPECT_EQ(label(i)->FindSubControl("tab_name")->IsEnabled(), i != index);
      EXPECT_EQ(label(i)->FindSubControl("tab_line")->IsVisible(), i == index);
    }
  };
  EXPECT_EQ(label(0)->FindSubControl<ui::Label>("tab_name")->GetText(), "Notices");
  expectSelected(0);

  auto* page = static_cast<ui::Box*>(pages->GetItemAt(0));
  ASSERT_EQ(page->GetCount(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    auto* item = static_cast<ui::Box*>(page->GetItemAt(i));
    auto* content = item->FindSubControl<ui::Label>("news_content");
    EXPECT_EQ(content->GetText(), "Notice " + std::to_string(i + 3));
    EXPECT_EQ(content->GetToolTipText(), "About notice " + std::to_string(i + 3));
    EXPECT_EQ(item->FindSubControl<ui::Label>("news_date")->GetText(),
              "05-0" + std::to_string(i + 3));
  }
  form_->Layout();
  ClickControl(form_, static_cast<ui::Box*>(page->GetItemAt(3))->FindSubControl("news_content"));
  // Item 3 is notice 6, whose key "notice6" leads to this address through channel.links.
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/notice/6"});

  // The pointer lights a tab's name; it stays lit only on the selected tab.
  ui::Control* name1 = label(1)->FindSubControl("tab_name");
  // The skin gives the name mouse="false", so the test points at the tab and expects the name to
  // light up with it.
  form_->HandleMouseMove(CentreOf(label(1)));
  EXPECT_EQ(name1->GetState(), ui::ControlState::Hot);
  // The skin's rows take 200 + 20 + 30 + 200 = 450 of the window's 500, so y = 490 lies below all
  // of them and the pointer leaves the tab.
  form_->HandleMouseMove({790, 490});
  EXPECT_EQ(name1->GetState(), ui::ControlState::Normal);

  ClickControl(form_, label(1));
  expectSelected(1);
  // A group with fewer than four items is shown whole.
  EXPECT_EQ(static_cast<ui::Box*>(pages->GetItemAt(1))->GetCount(), 1u);

  // A refresh rebuilds from the current groups.
  context.channel.newsTabs.pop_back();
  Send(WM_LAUNCHER_RELAYOUT);
  EXPECT_EQ(labels->GetCount(), 1u);
  EXPECT_EQ(pages->GetCount(), 1u);
  EXPECT_EQ(pages->GetCurSel(), 0);
}

}  // namespace
}  // namespace ktn
