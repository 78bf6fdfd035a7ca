// The local settings files of the save folder: "EnvConfig.json", "Log.json", "setting.json"
// and "extra_config.txt". The two files the launcher writes itself read back, once saved,
// as the settings they were loaded as; a file that cannot be loaded changes nothing; the
// server settings take text members as they stand.
//
// Input: which file (1 byte), then its content.
#include <json/json.h>

#include <string>
#include <vector>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/local_settings.h"
#include "fuzz/fuzz_support.h"
#include "support/temp_dir.h"

namespace {

bool SameEnv(const ktn::EnvSettings& a, const ktn::EnvSettings& b) {
  return a.languageType == b.languageType && a.gamePath == b.gamePath &&
         a.closeToHide == b.closeToHide && a.autoUpdate == b.autoUpdate &&
         a.downloadLimit == b.downloadLimit && a.downloadSpeed == b.downloadSpeed &&
         a.predlcLimit == b.predlcLimit && a.predlcSpeed == b.predlcSpeed &&
         a.automaticStart == b.automaticStart;
}

bool SameLog(const ktn::InstallLog& a, const ktn::InstallLog& b) {
  return a.firstInstall == b.firstInstall && a.downloadSize == b.downloadSize &&
         a.downloadSpeed == b.downloadSpeed && a.downloadTime == b.downloadTime &&
         a.downloadVersion == b.downloadVersion;
}

bool SameServer(const ktn::ServerSettings& a, const ktn::ServerSettings& b) {
  return a.GateKey == b.GateKey && a.GateURLs == b.GateURLs && a.QaGate == b.QaGate &&
         a.DisableAutoEnterGame == b.DisableAutoEnterGame && a.DlcURLs == b.DlcURLs &&
         a.ActivityURL == b.ActivityURL && a.RefreshInterval == b.RefreshInterval &&
         a.UpdateInterval == b.UpdateInterval && a.TrackURL == b.TrackURL;
}

// "setting.json": a file that is not a JSON object leaves the defaults; a member that is a
// string, or an array of strings, arrives as it stands.
void CheckServerSettings(const std::string& content, const ktn::ServerSettings& settings) {
  Json::Value root;
  if (content.empty() || !ktn::ParseJson(content, root).Ok() || !root.isObject()) {
    FUZZ_CHECK(SameServer(settings, ktn::ServerSettings()));
    return;
  }
  auto text = [&](const char* key, const std::string& field) {
    const Json::Value* v = root.find(key, key + std::char_traits<char>::length(key));
    if (v && v->isString()) FUZZ_CHECK(field == v->asString());
  };
  text("GateKey", settings.GateKey);
  text("ActivityURL", settings.ActivityURL);
  text("TrackURL", settings.TrackURL);
  auto list = [&](const char* key, const std::vector<std::string>& field) {
    const Json::Value* v = root.find(key, key + std::char_traits<char>::length(key));
    if (!v) return;
    if (v->isString()) FUZZ_CHECK(field == std::vector<std::string>{v->asString()});
    if (!v->isArray()) return;
    std::vector<std::string> strings;
    for (const Json::Value& element : *v) {
      if (!element.isString()) return;
      strings.push_back(element.asString());
    }
    FUZZ_CHECK(field == strings);
  };
  list("GateURLs", settings.GateURLs);
  list("DlcURLs", settings.DlcURLs);
}

// A file that loads, saved again, loads as the same record; one that does not load leaves the
// defaults.
template <typename Record>
void CheckReadsBack(ktn::LocalSettings& settings, bool (ktn::LocalSettings::*load)(),
                    void (ktn::LocalSettings::*save)(), Record (ktn::LocalSettings::*get)() const,
                    bool (*same)(const Record&, const Record&)) {
  if (!(settings.*load)()) {
    FUZZ_CHECK(same((settings.*get)(), Record()));
    return;
  }
  const Record loaded = (settings.*get)();
  (settings.*save)();
  ktn::LocalSettings again;
  FUZZ_CHECK((again.*load)());
  FUZZ_CHECK(same(loaded, (again.*get)()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::EnterScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  const int which = static_cast<int>(input.Number(1) % 4);
  const std::string content = input.Rest();
  static const char* const kNames[] = {"EnvConfig.json", "Log.json", "setting.json",
                                       "extra_config.txt"};
  testing_support::WriteFile(std::string("save/") + kNames[which], content);

  ktn::LocalSettings settings;
  switch (which) {
    case 0:
      CheckReadsBack(settings, &ktn::LocalSettings::LoadEnvConfig,
                     &ktn::LocalSettings::SaveEnvConfig, &ktn::LocalSettings::GetEnvSettings,
                     SameEnv);
      break;
    case 1:
      CheckReadsBack(settings, &ktn::LocalSettings::LoadInstallLog,
                     &ktn::LocalSettings::SaveInstallLog, &ktn::LocalSettings::GetInstallLog,
                     SameLog);
      break;
    case 2:
      settings.LoadServerSettings();
      CheckServerSettings(content, settings.serverSettings);
      break;
    default:
      if (!settings.LoadExtraConfig()) FUZZ_CHECK(settings.installPackageType.empty());
      break;
  }
  return 0;
}
