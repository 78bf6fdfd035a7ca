// Two skin attributes the launcher adds to every control: "channel" keeps a control only in
// the regional channels it lists, "bkimageadaptlanguage" makes its images prefer a variant
// for the UI language ("img_logo.png" -> "img_logo_ja.png").
#pragma once

#include <string>

namespace ui {
class Control;
}

namespace ktn {

// Whether a blank-separated channel list names the channel (exact, case-sensitive).
bool ChannelListNames(const std::string& list, const std::string& channel);
// Hides the control (through its fade, when it has one) unless the list names CurrentChannel;
// never shows a control.
void SetChannel(ui::Control& control, const std::string& value);
// Whether the control's images follow the UI language: its "bkimageadaptlanguage" is exactly
// "true".
bool AdaptsImagesToLanguage(const ui::Control& control);
// The language variant of a path: split at its last ".", the language joined with "_". ""
// when the path has no "." or the language is empty.
std::string LanguageImageCandidate(const std::string& path, const std::string& language);
// The image path hook: the language variant when the control adapts its images and the
// variant exists in the open archive (or on disk without one), else the path unchanged.
std::string ResolveControlImagePath(const ui::Control& control, const std::string& path);
// The attribute hook for the two names; false for any other.
bool ApplyLauncherAttribute(ui::Control& control, const std::string& name,
                            const std::string& value);

}  // namespace ktn
