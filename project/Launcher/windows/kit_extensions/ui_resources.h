// The launcher's start-up and reload of the kit's global resources: resource path, the
// launcher's hooks (channel attribute, language images, font keywords, language texts,
// anti-aliased text), global.xml, the language file, and the window-list notice
// WM_LAUNCHER_TOP_WINDOW.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Launcher/windows/kit_extensions/skin_fonts.h"
#include "Platform/ui/skin_resources.h"

namespace ktn {

class LauncherContext;

// A kit window that takes the launcher's window messages; only such windows receive
// WM_LAUNCHER_TOP_WINDOW. Returns whether the window handled the message itself.
class WindowMessageTarget {
 public:
  virtual ~WindowMessageTarget() = default;
  virtual bool HandleMessage(uint32_t message, uint64_t wParam, uint64_t lParam) = 0;
};

// Runs once on Main after LoadSkinResources: the resource path becomes resourcePath joined
// with theme ("resources/" and "themes/default"). The checker decides LauncherFontAvailable
// (fontconfig when none is given).
void StartUiResources(const std::string& resourcePath, ui::CreateControlCallback callback,
                      const std::string& theme, const std::string& languageCode,
                      FontFaceChecker checker = nullptr);
// Drops and rebuilds the global resources and reloads the language file of CurrentLanguage;
// an empty path keeps the resource path. The callback runs after the language file.
void ReloadUiResources(const std::string& resourcePath, std::function<void()> callback);
// Main: switches the UI to another language: CurrentLanguage, the reload, the channel
// configuration and, when that loaded, WM_LAUNCHER_RELAYOUT. Nothing for the current one.
void ApplyLanguageTask(LauncherContext& context, const std::string& code);
// Main: the skin reload after a new archive arrived: reopen it, then as a language switch.
void ReloadSkinTask(LauncherContext& context);
// Closes the archive and drops every global resource and hook of the kit.
void StopUiResources();

// The path of a language file below the resources folder, "" for a code that is not a plain
// name.
std::string LanguageFilePath(const std::string& resourcesFolder, const std::string& code);

}  // namespace ktn
