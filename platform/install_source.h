#pragma once
// How this copy of the program was installed, for the support text.
#include <string>

namespace nabrisk::platform {

struct InstallFacts {
    bool flatpak = false;     // /.flatpak-info exists (inside a Flatpak sandbox)
    bool snap = false;        // $SNAP is set (inside a snap)
    bool build_tree = false;  // the executable lies in a CMake build folder
};

// "Flatpak" or "Snap" for a store install, else "Development build" for a
// build folder, else "Direct install"; tested in that order.
std::string install_source_text(const InstallFacts& facts);

// Whether `executable` lies in a build folder: its own folder or the one
// above (multi-configuration layouts) holds a CMakeCache.txt.
bool in_build_tree(const std::string& executable);

InstallFacts current_install_facts();

}  // namespace nabrisk::platform
