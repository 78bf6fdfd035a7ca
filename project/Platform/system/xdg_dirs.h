// The per-user folders of the XDG base-directory rules.
#pragma once

#include <string>

namespace platform {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; "" without either.
std::string XdgConfigHome();

// Creates the folder chain of an absolute path (mode 0700 for new folders, as the XDG rules
// ask of the base folders); true when path is a folder afterwards.
bool EnsureFolder(const std::string& path);

}  // namespace platform
