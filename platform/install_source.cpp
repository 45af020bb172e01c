/*
 * Works out how this copy was installed and turns that into one support label.
 * current_install_facts checks for the Flatpak marker file, the SNAP variable and a CMake cache
 * next to the executable or one folder above it. install_source_text then picks the first fact
 * that holds.
 */
#include "platform/install_source.h"

#include <cstdlib>

#include "platform/folders.h"
#include "platform/fs.h"
#include "shell/paths.h"

namespace nabrisk::platform {

std::string install_source_text(const InstallFacts& facts) {
    if (facts.flatpak) return "Flatpak";
    if (facts.snap) return "Snap";
    if (facts.build_tree) return "Development build";
    return "Direct install";
}

bool in_build_tree(const std::string& executable) {
    auto folder = paths::parent(executable);
    if (!folder || folder->empty()) return false;
    if (exists(paths::join(*folder, "CMakeCache.txt"))) return true;
    auto above = paths::parent(*folder);
    return above && !above->empty() && exists(paths::join(*above, "CMakeCache.txt"));
}

InstallFacts current_install_facts() {
    InstallFacts facts;
    facts.flatpak = exists("/.flatpak-info");
    facts.snap = std::getenv("SNAP") != nullptr;
    facts.build_tree = in_build_tree(executable_path());
    return facts;
}

}  // namespace nabrisk::platform
