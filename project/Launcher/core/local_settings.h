// The settings part of the launcher context: the user's settings ("EnvConfig.json"), the
// install log ("Log.json"), the server switches ("setting.json"), the package type
// ("extra_config.txt") and the gid, with their loaders and savers in the save folder.
#pragma once

#include <string>
#include <utility>

#include "Launcher/core/settings_records.h"
#include "Platform/base/guarded.h"

namespace ktn {

class LocalSettings {
 public:
  bool LoadEnvConfig();
  void SaveEnvConfig();
  bool LoadInstallLog();
  void SaveInstallLog();
  void LoadServerSettings();
  // "extra_config.txt"; true when it was read and parsed.
  bool LoadExtraConfig();
  void LoadGid();

  // Snapshots and updates of the records that both threads use.
  EnvSettings GetEnvSettings() const { return envSettings_.Get(); }
  void SetEnvSettings(EnvSettings settings) { envSettings_.Set(std::move(settings)); }
  template <typename F>
  auto UpdateEnvSettings(F&& f) {
    return envSettings_.Update(std::forward<F>(f));
  }
  InstallLog GetInstallLog() const { return installLog_.Get(); }
  template <typename F>
  auto UpdateInstallLog(F&& f) {
    return installLog_.Update(std::forward<F>(f));
  }

  // Written on Main during Init only, read everywhere afterwards.
  ServerSettings serverSettings;
  std::string gid;
  std::string installPackageType;

 private:
  platform::Guarded<EnvSettings> envSettings_;
  platform::Guarded<InstallLog> installLog_;
};

}  // namespace ktn
