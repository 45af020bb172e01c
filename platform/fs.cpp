/*
 * Checks paths with stat() and creates folder chains, creating missing parents recursively.
 */
#include "platform/fs.h"

#include <sys/stat.h>

#include <cerrno>

#include "shell/paths.h"
#include "shell/text.h"

namespace nabrisk::platform {

bool exists(const std::string& path) {
    struct stat st;
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status create_dir_all(const std::string& path) {
    if (path.find('\0') != std::string::npos) return err("path contains a NUL byte");
    if (path.empty() || is_dir(path)) return {};
    // New folders ask for 0777, so the umask decides their mode.
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int e = errno;
    // For "a/b/c" with no "a", this recursion makes "a", then "a/b", then retries "c". The check
    // that the parent differs from the path stops the recursion at the root.
    if (e == ENOENT) {
        if (auto parent = paths::parent(path); parent && !parent->empty() && *parent != path) {
            if (auto made = create_dir_all(*parent); !made) return made;
            if (::mkdir(path.c_str(), 0777) == 0) return {};
            e = errno;
        }
    }
    // Another process may have created the folder in the meantime, so an existing folder counts as
    // success whatever mkdir reported.
    if (is_dir(path)) return {};
    return err(os_error_text(e));
}

}  // namespace nabrisk::platform
