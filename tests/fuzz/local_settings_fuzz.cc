// The local settings files of the save folder: "EnvConfig.json", "Log.json", "setting.json"
// and "extra_config.txt". The two files the launcher writes itself read back, once saved,
// as the settings they were loaded as; a file that cannot be loaded changes nothing.
//
// Input: which file (1 byte), then its content.
#include <string>

#include "Launcher/core/launcher_context.h"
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

  ktn::LauncherContext context;
  switch (which) {
    case 0:
      if (context.LoadEnvConfig()) {
        const ktn::EnvSettings loaded = context.GetEnvSettings();
        context.SaveEnvConfig();
        ktn::LauncherContext again;
        FUZZ_CHECK(again.LoadEnvConfig());
        FUZZ_CHECK(SameEnv(loaded, again.GetEnvSettings()));
      } else {
        FUZZ_CHECK(SameEnv(context.GetEnvSettings(), ktn::EnvSettings()));
      }
      break;
    case 1:
      if (context.LoadInstallLog()) {
        const ktn::InstallLog loaded = context.GetInstallLog();
        context.SaveInstallLog();
        ktn::LauncherContext again;
        FUZZ_CHECK(again.LoadInstallLog());
        FUZZ_CHECK(SameLog(loaded, again.GetInstallLog()));
      } else {
        FUZZ_CHECK(SameLog(context.GetInstallLog(), ktn::InstallLog()));
      }
      break;
    case 2:
      context.LoadServerSettings();
      break;
    default:
      if (!context.LoadExtraConfig()) FUZZ_CHECK(context.installPackageType.empty());
      break;
  }
  return 0;
}
