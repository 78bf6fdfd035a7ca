#include "Launcher/core/fonts.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "Launcher/core/embedded_resources.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/replace_step.h"
#include "Platform/base/error_codes.h"
#include "Platform/system/atomic_file.h"
#include "Platform/system/font_registration.h"
#include "Platform/system/xdg_dirs.h"

namespace ktn {

const std::array<const char*, kFontCount> FontFamilyNames = {
    "Loma", "Loma Bold", "Noto Sans CJK SC", "Noto Sans CJK SC Bold", "Noto Sans CJK SC"};
const std::array<const char*, kFontCount> FontRegistryNames = {
    "Loma (TrueType)", "Loma Bold (TrueType)", "思源黑体 CN Regular (TrueType)",
    "思源黑体 CN Bold (TrueType)", "Noto Sans S Chinese (TrueType)"};
const std::array<const char*, kFontCount> FontFileNames = {
    "LomaN.ttf", "LomaB.ttf", "SourceHanSansCNRegular.ttf", "SourceHanSansCNBold.ttf",
    "NotoSansHans-Regular.ttf"};

platform::Guarded<std::array<std::string, kLauncherFontFaceCount>> LauncherFontFaces;
std::array<std::atomic<bool>, kLauncherFontFaceCount> LauncherFontAvailable{};
std::atomic<bool> TextAntiAlias{false};

int InstallFonts() {
  const std::string folder = platform::FontsFolder();
  if (folder.empty()) return 0;
  for (int index = 0; index < kFontCount; ++index) {
    const std::string path = JoinPath(folder, FontFileNames[index]);
    if (!IsReadableRegularFile(path)) {
      std::string_view bytes;
      if (!FindEmbeddedResource(FontFileNames[index], bytes)) return 0;
      if (!platform::EnsureFolder(folder) ||
          !platform::WriteFileAtomically(path, std::string(bytes))) {
        return 0;
      }
    }
    if (WriteRegistryRunValue(kFontRegistryKey, "", FontRegistryNames[index],
                              FontFileNames[index]) == kRegistryValueFailed) {
      return 0;
    }
    platform::AddFontToProcess(path);
  }

  ApplyFontUpdateList();

  std::array<std::string, kLauncherFontFaceCount> faces;
  faces[kSystemFontNormal] = faces[kSystemFontItalic] = FontFamilyNames[2];
  faces[kSystemFontBold] = FontFamilyNames[3];
  faces[kButtonFontNormal] = faces[kButtonFontItalic] = FontFamilyNames[2];
  faces[kButtonFontBold] = FontFamilyNames[3];
  LauncherFontFaces.Set(faces);

  bool antiAlias = true;
  if (CommandLineTextAntiAlias.given) {
    const std::string& word = CommandLineTextAntiAlias.value;
    antiAlias = word == "text_anti_alias" || word == "taa";
  }
  TextAntiAlias = antiAlias;
  return 1;
}

void RemoveFonts(std::map<std::string, int>& record) {
  for (const char* name : FontRegistryNames) DeleteRegistryValue(kFontRegistryKey, name);
  const std::string folder = platform::FontsFolder();
  if (folder.empty()) return;
  for (const char* name : FontFileNames) {
    const std::string path = JoinPath(folder, name);
    if (!IsReadableRegularFile(path)) continue;
    if (::unlink(path.c_str()) != 0) record[name] = platform::LastWin32Error();
  }
}

}  // namespace ktn
