// The process entry of "launcher.exe".
#pragma once

int LauncherMain(int argc, char** argv);
