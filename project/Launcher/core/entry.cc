#include "Launcher/core/entry.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Launcher/core/command_line.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/tool_modes.h"

int LauncherMain(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_ALL);
  // Every relative path of the program is resolved against the launcher's own folder, in the
  // one-shot modes too.
  if (chdir(GetLauncherFolder().c_str()) != 0) std::perror("launcher: working folder");

  std::vector<std::string> args(argv, argv + argc);
  CommandLineAction action = ParseCommandLine(args);
  int code = 0;
  switch (action.mode) {
    case CommandLineAction::Mode::MakeVersion:
      code = MakeVersionMap(action.args[0]);
      break;
    case CommandLineAction::Mode::MakeDependenceVersion:
      code = MakeDependenceVersionMap(action.args[0]);
      break;
    case CommandLineAction::Mode::Replace:
    case CommandLineAction::Mode::Normal:
      std::fprintf(stderr,
                   "launcher: the windows are not built yet; tool modes:\n"
                   "  launcher.exe make_version VERSION\n"
                   "  launcher.exe make_dependence_version VERSION\n");
      break;
  }
  curl_global_cleanup();
  return code;
}
