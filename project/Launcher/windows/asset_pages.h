// The state pages of the main window's lower band ("tab_assets"): nothing, the install folder
// of a first install, the download of an update with its pause button, and the local check.
// The main window chooses the page and forwards the engine's figures to it.
#pragma once

#include <cstdint>
#include <string>

#include "Launcher/windows/windows_deps.h"
#include "Platform/ui/box.h"
#include "Platform/ui/label.h"

namespace ktn {

// The index of a page inside "tab_assets".
enum class AssetPage : int { None = 0, Setup = 1, Download = 2, Check = 3 };

namespace MainComponents {

// The None page, and the base of the others. Init runs once the page's skin file is built
// into it, Reset before its controls are destroyed, Refresh after it has been selected.
class TabAsset : public ui::VBox {
 public:
  explicit TabAsset(WindowsDeps deps) : deps_(deps) {}
  virtual void Init() {}
  virtual void Reset() {}
  virtual void Refresh() {}

 protected:
  WindowsDeps deps_;
};

// The game folder, and the button that opens the install-folder dialog; the dialog's install
// answer starts the install.
class TabAssetSetup : public TabAsset {
 public:
  using TabAsset::TabAsset;
  void Init() override;
  void Reset() override;
  void Refresh() override;
  // The install-folder dialog's answer: 0 does nothing; any other value installs into the
  // game folder, unless the disk is too full or the folder cannot be made.
  void OnSetupPathResult(int result);

 private:
  bool OnSetPathClick(const ui::EventArgs& args);

  ui::Label* pathLabel_ = nullptr;
  ui::Label* titleLabel_ = nullptr;
};

class TabAssetDownload : public TabAsset {
 public:
  using TabAsset::TabAsset;
  void Init() override;
  void Reset() override;
  void Refresh() override;
  // A byte report; one with more done than total is dropped.
  void SetBytes(int64_t total, int64_t done);
  void SetSpeedAndTime(int32_t remainingSeconds, uint64_t bytesPerSecond);
  // 1 paused, anything else resumed.
  void SetPaused(uint64_t paused);
  // The apply step reports through the check progress while this page is shown: the bar
  // takes its percent and the pause button goes.
  void ShowApplyProgress(double percent);

  void ShowInfo();
  void ShowSpeed();
  void ShowTime();
  // While paused the time left is unknown; the last figure would be stale.
  void ShowNoTime();

 private:
  bool OnDownloadCtrlClick(const ui::EventArgs& args);
  void Clear();

  ui::Label* infoLabel_ = nullptr;
  ui::Label* timeLabel_ = nullptr;
  ui::Label* speedLabel_ = nullptr;
  ui::Progress* progress_ = nullptr;
  ui::Button* ctrlButton_ = nullptr;
  int64_t total_ = 0;
  int64_t done_ = 0;
  double speed_ = 0;
  int32_t remaining_ = 0;
};

class TabAssetCheck : public TabAsset {
 public:
  using TabAsset::TabAsset;
  void Init() override;
  void Reset() override;
  // count: done in the low 16 bits, total in the high 16 bits, 0 for no count.
  void SetProgress(uint64_t count, double percent);

 private:
  ui::Label* countLabel_ = nullptr;
  ui::Progress* progress_ = nullptr;
};

}  // namespace MainComponents

// Makes the game folder before an install. When it cannot be made a notice says so and the
// answer is false: the install must not start.
bool CreateGameFolder(const LauncherContext& context);

// The texts of the download page.
// "50.00% ( 1.50G/ 3.00G)"; with languageType 10 ("tr") the percent sign comes first.
std::string DownloadInfoText(int64_t total, int64_t done, int32_t languageType);
// "01:02:05"; hours may take more digits; a negative count reads as 0.
std::string RemainingTimeText(int32_t seconds);

}  // namespace ktn
