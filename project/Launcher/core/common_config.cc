#include "Launcher/core/common_config.h"

#include <gio/gio.h>
#include <json/json.h>

#include <utility>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Platform/base/log.h"

namespace ktn {

namespace {

constexpr char kChannelConfigName[] = "common_config_CHANNEL_KR.json";
constexpr char kCommonConfigName[] = "common_config.json";

// Set and used on Main only, like the channel configuration itself.
ThemeFileReader g_reader;
// While this is empty, OpenLink hands the URL to the desktop itself.
UrlOpener g_opener;

bool OpenWithDesktop(const std::string& url) {
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) {
    platform::LogError("launcher: cannot open link: %s", error->message);
    g_error_free(error);
  }
  return ok;
}

// The section's member for the language code, else its "en" member.
bool ChooseLanguage(const Json::Value& root, const char* section, const std::string& code,
                    Json::Value& out) {
  Json::Value value;
  if (!FindJsonMember(root, section, value)) return false;
  return FindJsonMember(value, code, out) || FindJsonMember(value, "en", out);
}

// The member as text when it is one; other types count as absent.
std::string TextMember(const Json::Value& object, const char* name) {
  Json::Value value;
  if (FindJsonMember(object, name, value) && value.isString()) return value.asString();
  return {};
}

}  // namespace

void SetThemeFileReader(ThemeFileReader reader) {
  g_reader = std::move(reader);
}

void SetUrlOpener(UrlOpener opener) {
  g_opener = std::move(opener);
}

bool IsOpenableLinkUrl(const std::string& url) {
  size_t hostStart = 0;
  if (url.rfind("https://", 0) == 0) {
    hostStart = 8;
  } else if (url.rfind("http://", 0) == 0) {
    hostStart = 7;
  } else {
    return false;
  }
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  // The search ends at the first "/", "?" or "#", so an "@" later in the path does not count as
  // credentials.
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  std::string authority = url.substr(hostStart, hostEnd - hostStart);
  // Credentials in a link only serve to disguise its host.
  if (authority.find('@') != std::string::npos) return false;
  return !authority.empty() && authority[0] != ':';
}

bool LauncherContext::LoadCommonConfig() {
  std::string text;
  if (!g_reader || (!g_reader(kChannelConfigName, &text) && !g_reader(kCommonConfigName, &text))) {
    return false;
  }
  Json::Value root;
  if (!ParseJson(text, root).Ok()) return false;
  // Every member is optional, so well-formed JSON of another kind holds none of them. Its
  // arrays are not searched for members either.
  if (!root.isObject()) root = Json::Value(Json::objectValue);

  channel.titles.clear();
  channel.links.clear();
  channel.forumEntries.clear();
  const std::string code = settings.GetEnvSettings().languageCode;

  Json::Value overwrite;
  if (FindJsonMember(root, "OverwriteStrings", overwrite) && overwrite.isArray()) {
    for (const Json::Value& pair : overwrite) {
      if (!pair.isObject()) continue;
      const Json::Value& key = pair["key"];
      const Json::Value& value = pair["value"];
      if (key.isString() && value.isString()) {
        GetLanguageTable().SetOverride(key.asString(), value.asString());
      }
    }
  }

  Json::Value chosen;
  if (ChooseLanguage(root, "Titles", code, chosen)) {
    for (const char* key : {"title_main", "title_sub"}) {
      Json::Value value;
      if (FindJsonMember(chosen, key, value) && value.isString())
        channel.titles[key] = value.asString();
    }
  }
  for (const char* section : {"Privacy", "Service"}) {
    if (ChooseLanguage(root, section, code, chosen) && chosen.isString()) {
      channel.links[section] = chosen.asString();
    }
  }
  if (ChooseLanguage(root, "Forum", code, chosen) && chosen.isArray()) {
    // Each element is read on its own: a field it lacks is empty, never the previous one's.
    for (const Json::Value& element : chosen) {
      if (!element.isObject()) continue;
      ForumEntry entry{TextMember(element, "NormalImage"), TextMember(element, "HotImage"),
                       TextMember(element, "Tooltips"), "Forum_" + TextMember(element, "name")};
      // A nameless element still has its link, "Forum_".
      if (entry.normalImage.empty() || entry.hotImage.empty()) continue;
      channel.links[entry.linkName] = TextMember(element, "url");
      channel.forumEntries.push_back(std::move(entry));
    }
  }
  Json::Value faq;
  if (FindJsonMember(root, "FAQ", faq)) {
    ForumEntry entry{TextMember(faq, "NormalImage"), TextMember(faq, "HotImage"), {}, "FAQ"};
    std::string url;
    if (ChooseLanguage(root, "FAQ", code, chosen)) {
      url = TextMember(chosen, "url");
      entry.tooltip = TextMember(chosen, "Tooltips");
    }
    if (!entry.normalImage.empty() && !entry.hotImage.empty()) {
      channel.links["FAQ"] = url;
      channel.forumEntries.push_back(std::move(entry));
    }
  }
  return true;
}

void LauncherContext::OpenLink(const std::string& text, bool byName) {
  if (windows.mainWindow == 0 || text.empty()) return;
  std::string url = text;
  if (byName) {
    auto it = channel.links.find(text);
    if (it == channel.links.end()) return;
    url = it->second;
  }
  // The configuration comes with the skin archive; a link that is not plainly a web address
  // could start any program the desktop associates with its scheme.
  if (!IsOpenableLinkUrl(url)) {
    platform::LogWarning("launcher: link refused (only http and https are opened)");
    return;
  }
  if (g_opener) {
    g_opener(url);
  } else {
    OpenWithDesktop(url);
  }
}

}  // namespace ktn
