// The channel configuration ("common_config_CHANNEL_KR.json", else "common_config.json" in the
// theme folder) and the opening of links. LauncherContext::LoadCommonConfig and
// LauncherContext::OpenLink are declared with the context.
#pragma once

#include <functional>
#include <string>

namespace ktn {

// Reads a file of the theme folder by name from wherever the UI resources come from (the open
// skin archive, else the skin folder on disk). The UI resources install it when they start.
// Both hooks are set and used on Main only.
using ThemeFileReader = std::function<bool(const std::string& name, std::string* out)>;
void SetThemeFileReader(ThemeFileReader reader);

// Hands an absolute URL to the desktop's default handler. Replaceable for tests.
using UrlOpener = std::function<bool(const std::string& url)>;
void SetUrlOpener(UrlOpener opener);

// Only absolute http and https URLs with a host, free of control characters and blanks, are
// ever opened.
bool IsOpenableLinkUrl(const std::string& url);

}  // namespace ktn
