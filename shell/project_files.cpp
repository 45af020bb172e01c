/*
 * Implements the project commands and the small file commands over POSIX reads and the platform
 * helpers; each answers a Result<Json>, which is null for a completed write. A project is saved as
 * pretty JSON, which sorts keys. Loading reads the whole file, checks UTF-8, parses it and sorts
 * keys again, so the loaded value has the same member order.
 */
#include "shell/project_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "nabrisk/build_settings.h"
#include "platform/atomic_write.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/install_source.h"
#include "shell/paths.h"
#include "shell/text.h"

namespace nabrisk {
namespace {

Result<std::string> read_whole_file(const std::string& path) {
    // c_str() would end the path at the NUL and open a different file.
    if (path.find('\0') != std::string::npos) return err("path contains a NUL byte");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return err(os_error_text(errno));
    std::string bytes;
    struct stat st;
    // The size only reserves memory, and only for regular files; reading continues to end of file
    // regardless.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            int e = errno;
            ::close(fd);
            return err(os_error_text(e));
        }
    }
    ::close(fd);
    return bytes;
}

Result<Json> write_bytes(const std::string& path, std::string_view bytes) {
    if (auto written = platform::write_file_atomic(path, bytes); !written) return std::move(written).take_error();
    return Json(nullptr);
}

}  // namespace

Result<Json> save_project(const std::string& path, const Json& data) {
    return write_bytes(path, to_pretty_json(data));
}

Result<Json> load_project(const std::string& path) {
    auto text = read_whole_file(path);
    if (!text) return std::move(text).take_error();
    if (!is_valid_utf8(*text)) return err("stream did not contain valid UTF-8");
    auto value = parse_json(*text);
    if (!value) return value;
    // The parsed text is not needed afterwards, so keys are sorted by taking it apart.
    return sorted_keys(std::move(*value));
}

Result<Json> file_exists(const std::string& path) { return platform::exists(path); }

Result<Json> write_text_file(const std::string& path, const std::string& contents) {
    return write_bytes(path, contents);
}

Result<Json> write_binary_file(const std::string& path, const std::vector<std::uint8_t>& contents) {
    return write_bytes(path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

Result<Json> cache_dir_for_project(const std::string& path) {
    auto stem = paths::file_stem(path);
    auto parent = paths::parent(path);
    if (!stem || !parent) return err("bad project path");
    // "dir/song.proj" gives "dir/song.cache", and a bare "song.proj" gives "song.cache"; the
    // folder and its parents are created.
    std::string folder = paths::join(*parent, *stem + ".cache");
    if (auto made = platform::create_dir_all(folder); !made) return std::move(made).take_error();
    return utf8_lossy(folder);
}

Result<Json> data_dir() {
    auto dir = platform::app_data_dir();
    if (!dir) return err("unknown path");
    return utf8_lossy(*dir);
}

Result<Json> support_info() {
    Json info = Json::object();
    info["version"] = build::kVersion;
    info["os"] = "linux";
    info["arch"] = "x86_64";
    info["install_source"] = platform::install_source_text(platform::current_install_facts());
    return info;
}

}  // namespace nabrisk
