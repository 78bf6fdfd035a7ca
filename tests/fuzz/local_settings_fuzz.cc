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

// A file that loads, saved again, loads as the same record; one that does not load leaves the
// defaults.
template <typename Record>
void CheckReadsBack(ktn::LauncherContext& context, bool (ktn::LauncherContext::*load)(),
                    void (ktn::LauncherContext::*save)(),
                    Record (ktn::LauncherContext::*get)() const,
                    bool (*same)(const Record&, const Record&)) {
  if (!(context.*load)()) {
    FUZZ_CHECK(same((context.*get)(), Record()));
    return;
  }
  const Record loaded = (context.*get)();
  (context.*save)();
  ktn::LauncherContext again;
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

  ktn::LauncherContext context;
  switch (which) {
    case 0:
      CheckReadsBack(context, &ktn::LauncherContext::LoadEnvConfig,
                     &ktn::LauncherContext::SaveEnvConfig, &ktn::LauncherContext::GetEnvSettings,
                     SameEnv);
      break;
    case 1:
      CheckReadsBack(context, &ktn::LauncherContext::LoadInstallLog,
                     &ktn::LauncherContext::SaveInstallLog, &ktn::LauncherContext::GetInstallLog,
                     SameLog);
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
