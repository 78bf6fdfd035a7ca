/*
 * Connects the kit's global resources with the launcher's language table, fonts and skin, and
 * rebuilds them when the language or the skin changes. StartUiResources installs the hooks and
 * loads everything once; ApplyLanguageTask and ReloadSkinTask both end in the same reload,
 * followed by a relayout message to the main window. The resources folder kept here is shared by
 * start and reload, so a later language switch finds its file below the same folder.
 */
#include "Launcher/windows/kit_extensions/ui_resources.h"

#include <utility>

#include "Launcher/core/common_config.h"
#include "Launcher/core/fonts.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/window_port.h"
#include "Launcher/windows/kit_extensions/channel_controls.h"
#include "Launcher/windows/skin_resources_loader.h"
#include "Platform/system/font_registration.h"
#include "Platform/ui/dpi.h"
#include "Platform/ui/window.h"

namespace ktn {

namespace {

// The folder that holds "lang/", as StartUiResources was given it.
std::string& ResourcesFolder() {
  static std::string folder = "resources/";
  return folder;
}

// The kit's window list tells of new windows and of the last one after a window went.
void NotifyTopWindow(ui::Window* window) {
  if (auto* target = dynamic_cast<WindowMessageTarget*>(window)) {
    target->HandleMessage(WM_LAUNCHER_TOP_WINDOW, 0, 0);
  }
}

// From the open archive when there is one: a file that it lacks leaves the table as it is.
// From disk otherwise, where a missing file empties the table.
void LoadLanguageFile(const std::string& code) {
  const std::string path = LanguageFilePath(ResourcesFolder(), code);
  // A refused code leaves the current texts in place.
  if (path.empty()) return;
  ui::ResourceArchive& archive = ui::SkinResources().Archive();
  if (archive.IsOpen()) {
    std::string block;
    if (archive.Read(path, &block) == ui::kArchiveOk) GetLanguageTable().LoadMemory(block);
    return;
  }
  GetLanguageTable().LoadFile(path);
}

void InstallKitHooks() {
  ui::SkinResourceManager& skin = ui::SkinResources();
  skin.SetAttributeHook(&ApplyLauncherAttribute);
  skin.SetImagePathHook(&ResolveControlImagePath);
  skin.SetFontFaceHook([](const std::string& face, bool bold, bool italic) {
    // The keyword is mapped first, then the face is cut down to its family, because the drawing
    // code gets the weight from the font's bold flag and not from the name.
    return FontFamilyOfFace(MapSkinFontFace(face, bold, italic));
  });
  skin.SetTextLookupHook([](const std::string& key) { return GetLanguageTable().GetString(key); });
  skin.SetTextAntiAlias(TextAntiAlias);
  ui::SetTopWindowHook(&NotifyTopWindow);
  // The resource path is read at each call, so theme files follow a later change of that path.
  SetThemeFileReader([](const std::string& name, std::string* out) {
    return ui::SkinResources().ReadResource(ui::SkinResources().GetResourcePath() + name, out);
  });
}

}  // namespace

std::string LanguageFilePath(const std::string& resourcesFolder, const std::string& code) {
  // The code names a file; nothing in it may lead out of the language folder.
  if (code.find('/') != std::string::npos || !IsSafeRelativeName(code)) return {};
  // For example, "resources/" and "ja" give "resources/lang/ja.ini".
  return NormalizePath(resourcesFolder, true) + "lang/" + code + ".ini";
}

void StartUiResources(const std::string& resourcePath, ui::CreateControlCallback callback,
                      const std::string& theme, const std::string& languageCode,
                      FontFaceChecker checker) {
  ui::SkinResourceManager& skin = ui::SkinResources();
  // Set before anything else, since the theme path here and the language file at the end are both
  // built from it.
  ResourcesFolder() = NormalizePath(resourcePath, true);
  skin.SetResourcePath(ResourcesFolder() + theme);
  skin.SetCreateControlCallback(std::move(callback));
  InstallKitHooks();
  ui::AdaptToDisplayDpi();
  // Has to run before global.xml is loaded: the font hook picks between a launcher face and the
  // fallback by the availability recorded here.
  CheckLauncherFontAvailability(checker ? checker : &platform::IsFontFaceAvailable);
  skin.LoadGlobalXml();
  CurrentLanguage.Set(languageCode);
  LoadLanguageFile(languageCode);
}

void ReloadUiResources(const std::string& resourcePath, std::function<void()> callback) {
  ui::SkinResourceManager& skin = ui::SkinResources();
  skin.ResetGlobalResources();
  if (!resourcePath.empty()) skin.SetResourcePath(resourcePath);
  skin.SetTextAntiAlias(TextAntiAlias);
  skin.LoadGlobalXml();
  // Reads the language from CurrentLanguage, so a caller that switches languages must set that
  // first.
  LoadLanguageFile(CurrentLanguage.Get());
  if (callback) callback();
  skin.InvalidateAllWindows();
}

namespace {
void ReloadAndRelayout(LauncherContext& context) {
  ReloadUiResources({}, nullptr);
  // When the configuration does not load, the new texts and skin stay in force but no relayout is
  // posted, so the main window keeps the lists it has.
  if (context.LoadCommonConfig()) {
    PostToLauncherWindow(WM_LAUNCHER_RELAYOUT, 0, 0);
  }
}
}  // namespace

void ApplyLanguageTask(LauncherContext& context, const std::string& code) {
  if (code == CurrentLanguage.Get()) return;
  CurrentLanguage.Set(code);
  ReloadAndRelayout(context);
}

void ReloadSkinTask(LauncherContext& context) {
  // The archive has to be reopened first, because the reload reads both global.xml and the
  // language file through it. Unlike a language switch, this runs without checking whether
  // anything changed.
  LoadSkinResources();
  ReloadAndRelayout(context);
}

void StopUiResources() {
  ui::SkinResourceManager& skin = ui::SkinResources();
  skin.Archive().Close();
  skin.ResetGlobalResources();
  // The hooks lead into launcher code and its tables, so each one is taken out of the kit here;
  // StartUiResources would have to install them again.
  ui::SetTopWindowHook(nullptr);
  skin.SetAttributeHook(nullptr);
  skin.SetImagePathHook(nullptr);
  skin.SetFontFaceHook(nullptr);
  skin.SetTextLookupHook(nullptr);
  skin.SetCreateControlCallback(nullptr);
  SetThemeFileReader(nullptr);
}

}  // namespace ktn
