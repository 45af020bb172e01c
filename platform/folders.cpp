/*
 * Finds per-user folders from environment variables and the password database, and the
 * executable's path from /proc. Empty variables count as unset, and each folder falls back to the
 * next source in turn.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "nabrisk/build_settings.h"
#include "shell/paths.h"
#include "shell/text.h"

namespace nabrisk::platform {
namespace {

// An unset variable and one set to "" both give nullopt, so callers fall through to their next
// source.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// $HOME wins; otherwise the passwd entry's home folder, read into a 16 KiB buffer, is used when it
// is non-empty.
std::optional<std::string> home_dir() {
    if (auto h = env("HOME")) return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> user_data_base() {
    // A relative $XDG_DATA_HOME is ignored, so "data" falls back to $HOME/.local/share.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->front() == '/') return xdg;
    if (auto home = home_dir()) return paths::join(*home, ".local/share");
    return std::nullopt;
}

std::optional<std::string> app_data_dir() {
    auto base = user_data_base();
    if (!base) return std::nullopt;
    return paths::join(*base, build::kIdentifier);
}

std::string temp_dir() { return env("TMPDIR").value_or("/tmp"); }

std::string logs_dir() {
    std::string base = env("APPDATA").value_or(user_data_base().value_or(temp_dir()));
    return paths::join(paths::join(base, build::kIdentifier), "logs");
}

std::string executable_path() {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink() neither NUL-terminates nor reports truncation, so a result that fills the
        // whole buffer may be cut short and the read is retried with twice the room.
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return "";
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string resource_dir() { return paths::parent(executable_path()).value_or(""); }

}  // namespace nabrisk::platform
