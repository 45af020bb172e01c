/*
 * Finds the running executable's path and argument vector through /proc, and starts a program
 * detached from this process's descriptors and signal setup. running_executable_path drops the
 * kernel's " (deleted)" suffix unless a file with that exact name is the running image.
 * own_arguments splits /proc/self/cmdline at its NUL bytes. start_program spawns the program and
 * returns its pid without waiting for it.
 */
#include "platform/relaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/folders.h"
#include "shell/text.h"

extern char** environ;

namespace nabrisk::platform {

std::string running_executable_path() {
    std::string path = executable_path();
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/app (deleted)" becomes "/opt/app" unless the check below matches; a path no longer
    // than the suffix is returned as it is.
    if (path.size() <= kDeleted.size() || path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) != 0)
        return path;
    // Either the image was replaced (the usual case after an update) or
    // the file's name really ends that way: the same inode tells.
    struct stat running {}, named {};
    // A matching device and inode means the name, suffix included, really is the running file.
    if (::stat("/proc/self/exe", &running) == 0 && ::stat(path.c_str(), &named) == 0 &&
        running.st_dev == named.st_dev && running.st_ino == named.st_ino)
        return path;
    return path.substr(0, path.size() - kDeleted.size());
}

Result<std::vector<std::string>> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return err("could not read this process's arguments: " + os_error_text(errno));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t nul = all.find('\0', start);
        // The last argument may lack a trailing NUL, so the rest of the text is taken.
        if (nul == std::string::npos) nul = all.size();
        args.push_back(all.substr(start, nul - start));
        start = nul + 1;
    }
    if (args.empty()) return err("could not read this process's arguments");
    return args;
}

Result<pid_t> start_program(const std::string& program, const std::vector<std::string>& argv) {
    if (program.find('\0') != std::string::npos) return err("the program path contains a NUL byte");
    std::vector<char*> cargv;
    for (const auto& a : argv) {
        if (a.find('\0') != std::string::npos) return err("an argument contains a NUL byte");
        // const_cast only adapts to posix_spawn's char* const[] parameter; the strings outlive the
        // spawn call.
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Sockets, pipes and files of this process are none of the new one's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // posix_spawn does no PATH search, so the program must be a path.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // rc is the error number that posix_spawn returned.
    if (rc != 0) return err("failed to start " + program + ": " + os_error_text(rc));
    return pid;
}

}  // namespace nabrisk::platform
