// The main window's activity page in the web view and its row of link buttons.
#include <memory>
#include <string>

#include "Launcher/core/common_config.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/engine/telemetry.h"
#include "Launcher/windows/main_form.h"
#include "Platform/base/log.h"
#include "Platform/ui/label.h"
#include "Platform/ui/web_view.h"

namespace ktn {

namespace {

constexpr char kForumLinkPrefix[] = "Forum_";

// The activity page: the deployer's setting wins; else the gate's address with the language.
// The gate's address is a server's answer, so only a plain web address is taken from it.
std::string ActivityUrl(const LauncherContext& context) {
  if (!context.settings.serverSettings.ActivityURL.empty())
    return context.settings.serverSettings.ActivityURL;
  const std::string address = context.texts.activityAddress.Get();
  if (address.empty()) return {};
  const std::string code = context.settings.GetEnvSettings().languageCode;
  const std::string url = address + "&lang=" + (code.empty() ? "en" : code);
  if (!IsOpenableLinkUrl(url)) {
    platform::LogWarning("launcher: activity address refused (only http and https are shown)");
    return {};
  }
  return url;
}

}  // namespace

void MainForm::InitWebView() {
  webView_ = FindControl<ui::WebViewControl>("webview");
  if (webView_) {
    webView_->SetLoadEndCallback(ToWeakCallback([this](int status) { OnWebViewLoadEnd(status); }));
    webView_->SetPopupCallback(
        ToWeakCallback([this](const std::string& url) { return OnWebViewPopup(url); }));
    webView_->SetVisibleAnimated(false);
  }
  if (!deps_.context.settings.serverSettings.ActivityURL.empty()) {
    debugWebView_ = FindControl<ui::WebViewControl>("webview_debug");
    if (webView_ && debugWebView_) webView_->AttachDevTools(debugWebView_);
  }
  LoadNewsUrl();
}

void MainForm::LoadNewsUrl() {
  if (!webView_) return;
  const std::string url = ActivityUrl(deps_.context);
  if (url.empty()) {
    webView_->SetVisibleAnimated(false);
  } else {
    webView_->LoadURL(url);
  }
}

void MainForm::OnWebViewLoadEnd(int) {
  // An error page shows too: it is the site's answer.
  if (webView_ && !webView_->IsVisible()) webView_->SetVisibleAnimated(true);
}

bool MainForm::OnWebViewPopup(const std::string& url) {
  // A page may ask for any target; OpenLink hands only web addresses to the browser.
  deps_.context.OpenLink(url, false);
  return false;
}

void MainForm::BuildJumpLinks() {
  if (!jumpLinks_) return;
  jumpLinks_->RemoveAll();
  const std::vector<ForumEntry>& entries = deps_.context.channel.forumEntries;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ForumEntry& entry = entries[i];
    auto button = std::make_unique<ui::Button>();
    button->SetFixedWidth(ui::kSizeAuto);
    button->SetFixedHeight(ui::kSizeAuto);
    button->SetHorAlign(ui::HorAlign::Center);
    button->SetVerAlign(ui::VerAlign::Center);
    button->SetBkImage(entry.normalImage);
    button->SetStateImage(ui::ControlState::Hot, entry.hotImage);
    button->SetFadeHot(true);
    button->SetDataID(entry.linkName);
    button->AttachEvent(ui::UiEventType::Click, *this,
                        [this](const ui::EventArgs& args) { return OnJumpLinkClick(args); });
    if (!entry.tooltip.empty()) {
      button->SetToolTipText(GetLanguageTable().GetStringUtf8(entry.tooltip));
    }
    jumpLinks_->AddAt(std::move(button), i);
  }
}

bool MainForm::OnJumpLinkClick(const ui::EventArgs& args) {
  if (!args.sender) return true;
  const std::string name = args.sender->GetDataID();
  deps_.context.OpenLink(name, true);
  const bool forum = name.rfind(kForumLinkPrefix, 0) == 0;
  SendUiClickEvent(deps_.context, "community",
                   forum ? name.substr(sizeof kForumLinkPrefix - 1) : name);
  return true;
}

}  // namespace ktn
