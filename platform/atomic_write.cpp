#include "platform/atomic_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "shell/text.h"

namespace nabrisk::platform {
namespace {

constexpr int kMaxLinks = 40;          // the kernel's own limit
constexpr size_t kMaxNameInTemp = 200;  // keeps ".<name>.<16 hex>.tmp" under NAME_MAX

Error os_error(int e) { return err(os_error_text(e)); }

Status write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        size_t chunk = std::min<size_t>(bytes.size() - done, size_t{1} << 30);
        ssize_t n = ::write(fd, bytes.data() + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return err("failed to write whole buffer");
        done += static_cast<size_t>(n);
    }
    return {};
}

Status close_checked(int fd, Status status) {
    if (::close(fd) != 0 && status.ok() && errno != EINTR) return os_error(errno);
    return status;
}

// The plain form: create or truncate, write, close.
Status write_in_place(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return os_error(errno);
    return close_checked(fd, write_all(fd, bytes));
}

// Whether the last component can name a file ("", "." and ".." cannot).
bool names_a_file(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return !last.empty() && last != "." && last != "..";
}

// Follows symbolic links in the final component to the path of the file
// they name, which need not exist yet (a plain write would create it).
Result<std::string> final_target(std::string path) {
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops == kMaxLinks) return os_error(ELOOP);
        std::vector<char> buf(static_cast<size_t>(std::max<off_t>(st.st_size, 255)) + 1);
        ssize_t n;
        while ((n = ::readlink(path.c_str(), buf.data(), buf.size())) >= static_cast<ssize_t>(buf.size()))
            buf.resize(buf.size() * 2);
        if (n < 0) return os_error(errno);
        std::string link(buf.data(), static_cast<size_t>(n));
        if (!link.empty() && link.front() == '/') {
            path = std::move(link);
        } else {
            size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
        }
    }
}

std::string random_hex() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static std::atomic<std::uint64_t> counter{0};
        bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
    }
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 16; ++i) out[static_cast<size_t>(i)] = hex[(bits >> (4 * i)) & 15];
    return out;
}

// Makes the rename itself durable; a failure here changes nothing for the
// caller, the new content is already in place.
void sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Status write_file_atomic(const std::string& path, std::string_view bytes) {
    if (path.find('\0') != std::string::npos) return err("path contains a NUL byte");
    // Paths that cannot name a file ("x/", ".", "a/..") fail exactly as a
    // plain write fails.
    if (!names_a_file(path)) return write_in_place(path, bytes);

    struct stat old;
    bool existed = false;
    if (::stat(path.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) return write_in_place(path, bytes);
        // Replacing by rename needs no write access to the file itself, so
        // ask the file whether a plain write would be allowed.
        int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0) return os_error(errno);
        ::close(probe);
        existed = true;
    } else if (errno != ENOENT) {
        return os_error(errno);
    }

    auto target = final_target(path);
    if (!target) return std::move(target).take_error();
    if (!names_a_file(*target)) return write_in_place(path, bytes);

    const size_t slash = target->rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : target->substr(0, slash + 1);
    const std::string name = target->substr(prefix.size());
    const std::string folder = prefix.empty() ? "." : prefix;

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = prefix + "." + name.substr(0, kMaxNameInTemp) + "." + random_hex() + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        int e = errno;
        // A writable file in a folder we may not add to: a plain write
        // still works there, so keep doing that.
        if (existed && (e == EACCES || e == EPERM)) return write_in_place(path, bytes);
        return os_error(e);
    }

    // The replacement keeps the old file's owner; when we may not give it
    // that owner (someone else's file we may write to), write in place.
    if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return write_in_place(path, bytes);
    }
    Status status = write_all(fd, bytes);
    if (status.ok() && existed && ::fchmod(fd, old.st_mode & 07777) != 0) status = os_error(errno);
    if (status.ok() && ::fsync(fd) != 0) status = os_error(errno);
    status = close_checked(fd, std::move(status));
    int rename_error = 0;
    if (status.ok() && ::rename(temp.c_str(), target->c_str()) != 0) {
        rename_error = errno;
        status = os_error(rename_error);
    }
    if (!status.ok()) {
        ::unlink(temp.c_str());
        // A file that is a mount point of its own (a bind-mounted file) can
        // be written but not replaced.
        if (rename_error == EBUSY || rename_error == EXDEV) return write_in_place(path, bytes);
        return status;
    }
    sync_folder(folder);
    return {};
}

}  // namespace nabrisk::platform
