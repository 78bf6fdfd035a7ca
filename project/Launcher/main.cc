/*
 * Hands the process arguments to the launcher and returns its result as the exit code.
 */
#include "Launcher/app/entry.h"

int main(int argc, char** argv) {
  return ktn::LauncherMain(argc, argv);
}
