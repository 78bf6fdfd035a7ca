/*
 * Implements the launcher's own skin attributes as hooks that the kit calls for a control. The
 * channel attribute acts at once by hiding the control, while the language flag is read back from
 * the control whenever one of its image paths is resolved.
 */
#include "Launcher/windows/kit_extensions/channel_controls.h"

#include "Launcher/core/launcher_context.h"
#include "Platform/ui/control.h"
#include "Platform/ui/skin_resources.h"

namespace ktn {

namespace {
constexpr char kChannelAttribute[] = "channel";
constexpr char kAdaptLanguageAttribute[] = "bkimageadaptlanguage";
}  // namespace

bool ChannelListNames(const std::string& list, const std::string& channel) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    // Whole names are compared, so "cn" does not match "cn2". In "cn  jp" the names lie at 0-2 and
    // 4-6; the empty one between the two blanks is skipped, so an empty channel matches nothing.
    if (end > pos && list.compare(pos, end - pos, channel) == 0) return true;
    pos = end + 1;
  }
  return false;
}

void SetChannel(ui::Control& control, const std::string& value) {
  // An empty list names no channel, so it hides the control in all of them.
  if (!ChannelListNames(value, CurrentChannel.Get())) control.SetVisibleAnimated(false);
  control.Invalidate();
}

bool AdaptsImagesToLanguage(const ui::Control& control) {
  return control.GetExtraAttribute(kAdaptLanguageAttribute) == "true";
}

std::string LanguageImageCandidate(const std::string& path, const std::string& language) {
  size_t dot = path.rfind('.');
  if (language.empty() || dot == std::string::npos) return {};
  return path.substr(0, dot) + "_" + language + path.substr(dot);
}

std::string ResolveControlImagePath(const ui::Control& control, const std::string& path) {
  if (!AdaptsImagesToLanguage(control)) return path;
  const std::string candidate = LanguageImageCandidate(path, CurrentLanguage.Get());
  if (!candidate.empty() && ui::SkinResources().ResourceExists(candidate)) return candidate;
  return path;
}

bool ApplyLauncherAttribute(ui::Control& control, const std::string& name,
                            const std::string& value) {
  // The kit keeps the language flag as the control's extra attribute; the last value wins.
  if (name == kAdaptLanguageAttribute) return true;
  if (name == kChannelAttribute) {
    SetChannel(control, value);
    return true;
  }
  return false;
}

}  // namespace ktn
