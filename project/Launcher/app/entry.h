// The process entry of "launcher.exe".
#pragma once

namespace ktn {

int LauncherMain(int argc, char** argv);

}  // namespace ktn
