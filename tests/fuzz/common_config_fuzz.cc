// The channel configuration as the UI resources hand it over, for one of the language codes.
// Every link button it makes has its images and its link; a link opened from it, by name or
// as a URL, is only ever a plain http or https address.
//
// Input: the language code's index, then the configuration file.
#include <string>
#include <vector>

#include "Launcher/core/common_config.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<std::string> g_opened;

bool IsPlainWebAddress(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ktn::SetUrlOpener([](const std::string& url) {
    g_opened.push_back(url);
    return true;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::string code = ktn::LanguageCodes[input.Number(1) % ktn::LanguageCodes.size()];
  const std::string file = input.Rest();
  ktn::SetThemeFileReader([&](const std::string& name, std::string* out) {
    if (name != "common_config_CHANNEL_KR.json") return false;
    *out = file;
    return true;
  });
  // A context of its own for each file, with the main window known, so links open.
  ktn::LauncherContext context;
  context.windows.mainWindow = 1;
  context.settings.UpdateEnvSettings([&](ktn::EnvSettings& s) { s.languageCode = code; });
  // The overrides last until the next language load, which never comes here.
  ktn::GetLanguageTable().Clear();
  g_opened.clear();

  if (context.LoadCommonConfig()) {
    for (const ktn::ForumEntry& entry : context.channel.forumEntries) {
      FUZZ_CHECK(!entry.normalImage.empty() && !entry.hotImage.empty());
      FUZZ_CHECK(context.channel.links.count(entry.linkName) == 1);
    }
    {
      fuzzing::QuietStderr quiet;
      for (const auto& [name, url] : context.channel.links) {
        context.OpenLink(name, true);
        context.OpenLink(url, false);
      }
    }
    for (const std::string& url : g_opened) FUZZ_CHECK(IsPlainWebAddress(url));
  } else {
    FUZZ_CHECK(context.channel.forumEntries.empty() && context.channel.links.empty());
  }
  ktn::SetThemeFileReader(nullptr);
  return 0;
}
