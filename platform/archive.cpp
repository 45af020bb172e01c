#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/fs.h"
#include "shell/paths.h"
#include "shell/text.h"

namespace nabrisk::platform::archive {
namespace {

constexpr size_t kBlockSize = 64 * 1024;
// libarchive reports format faults with EILSEQ and misuse with EINVAL;
// other positive values are the operating system's.
constexpr int kFormatErrno = EILSEQ;

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::string invalid(const std::string& detail) { return "invalid Zip archive: " + detail; }

// The entry's path split into its normal components ("." and empty ones
// dropped); an error when it is absolute or climbs with "..".
Result<std::vector<std::string>> enclosed_components(const std::string& name) {
    if (name.find('\0') != std::string::npos || name.starts_with("/"))
        return err(invalid("entry " + debug_quoted(utf8_lossy(name)) + " lies outside the extraction folder"));
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        if (part == "..")
            return err(invalid("entry " + debug_quoted(utf8_lossy(name)) + " lies outside the extraction folder"));
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

std::string join_all(const std::string& root, const std::vector<std::string>& parts, size_t count) {
    std::string path = root;
    for (size_t i = 0; i < count; ++i) path = paths::join(path, parts[i]);
    return path;
}

// Creates the folders leading to parts[0..count) below root, refusing to
// pass through a symbolic link (it could point anywhere).
Status make_folders(const std::string& root, const std::vector<std::string>& parts, size_t count,
                    const std::string& entry_name) {
    std::string path = root;
    for (size_t i = 0; i < count; ++i) {
        path = paths::join(path, parts[i]);
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return err(invalid("entry " + debug_quoted(utf8_lossy(entry_name)) +
                                   " would be written through a symbolic link"));
            if (S_ISDIR(st.st_mode)) continue;
            return err("i/o error: " + os_error_text(ENOTDIR));
        }
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return err("i/o error: " + os_error_text(errno));
    }
    return {};
}

// Whether a link stored at parts (its own name last) pointing to `target`
// stays inside the extraction folder.
bool link_stays_inside(const std::vector<std::string>& parts, const std::string& target) {
    if (target.empty() || target.starts_with("/")) return false;
    long depth = static_cast<long>(parts.size()) - 1;  // the link's own folder
    size_t start = 0;
    while (start <= target.size()) {
        size_t slash = target.find('/', start);
        if (slash == std::string::npos) slash = target.size();
        std::string_view part(target.data() + start, slash - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    return true;
}

Status replace_with(const std::string& path, const std::function<int()>& create) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) != 0)
        return err("i/o error: " + os_error_text(errno));
    if (create() != 0) return err("i/o error: " + os_error_text(errno));
    return {};
}

}  // namespace

std::string error_text(struct ::archive* a) {
    int e = archive_errno(a);
    const char* msg = archive_error_string(a);
    std::string detail = msg ? msg : "unknown error";
    if (detail.find("nsupported") != std::string::npos || detail.find("ncrypt") != std::string::npos ||
        detail.find("assphrase") != std::string::npos)
        return "unsupported Zip archive: " + detail;
    if (e > 0 && e != kFormatErrno && e != EINVAL)
        return "i/o error: " + os_error_text(e);
    return invalid(detail);
}

Result<std::unique_ptr<Reader>> Reader::open(const std::string& path) {
    if (path.find('\0') != std::string::npos) return err("path contains a NUL byte");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    struct ::archive* a = archive_read_new();
    if (!a) {
        ::close(fd);
        throw std::bad_alloc();
    }
    // Formats and filters read in-process only (no external helper programs).
    archive_read_support_format_zip(a);
    archive_read_support_format_tar(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_lzma(a);
    archive_read_support_filter_zstd(a);
    std::unique_ptr<Reader> reader(new Reader(a, fd));
    if (archive_read_open_fd(a, fd, kBlockSize) != ARCHIVE_OK) return err(error_text(a));
    return reader;
}

Reader::~Reader() {
    archive_read_free(a_);
    ::close(fd_);
}

Result<std::optional<Entry>> Reader::next() {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a_, &e);
    if (rc == ARCHIVE_EOF) return std::optional<Entry>{};
    if (rc < ARCHIVE_WARN) return err(error_text(a_));
    Entry entry;
    const char* name = archive_entry_pathname(e);
    if (!name) name = archive_entry_pathname_utf8(e);
    entry.name = name ? name : "";
    switch (archive_entry_filetype(e)) {
        case AE_IFREG: entry.type = EntryType::File; break;
        case AE_IFDIR: entry.type = EntryType::Directory; break;
        case AE_IFLNK: entry.type = EntryType::Symlink; break;
        default: entry.type = EntryType::Other; break;
    }
    if (const char* hard = archive_entry_hardlink(e)) {
        entry.type = EntryType::Hardlink;
        entry.link_target = hard;
    } else if (entry.type == EntryType::Symlink) {
        const char* target = archive_entry_symlink(e);
        entry.link_target = target ? target : "";
    }
    entry.mode = archive_entry_perm(e) & 07777;
    return std::optional<Entry>(std::move(entry));
}

Status Reader::read_data(const std::function<Status(std::string_view)>& sink) {
    for (;;) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(a_, &buf, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        // A warning here is a damaged entry (a bad CRC, for one): refuse it.
        if (rc != ARCHIVE_OK) return err(error_text(a_));
        if (size > 0)
            if (auto s = sink(std::string_view(static_cast<const char*>(buf), size)); !s) return s;
    }
}

Status extract_entry_atomically(Reader& reader, const std::string& dest, unsigned mode) {
    if (dest.find('\0') != std::string::npos) return err("path contains a NUL byte");
    std::string dir = paths::parent(dest).value_or("");
    std::string name = paths::file_name(dest).value_or("file");
    std::string pattern = paths::join(dir.empty() ? "." : dir, "." + name + ".XXXXXX");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    std::string temp(buf.data());
    auto fail = [&](std::string text) -> Status {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return err(std::move(text));
    };
    if (::fchmod(fd, mode) != 0) return fail(os_error_text(errno));
    if (auto copied = reader.read_data([&](std::string_view chunk) { return write_all(fd, chunk); }); !copied)
        return fail(copied.error());
    if (::fsync(fd) != 0) return fail(os_error_text(errno));
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) return fail(os_error_text(errno));
    if (::rename(temp.c_str(), dest.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

Status extract_all(const std::string& archive_path, const std::string& folder) {
    auto opened = Reader::open(archive_path);
    if (!opened) return std::move(opened).take_error();
    Reader& reader = **opened;
    if (auto made = create_dir_all(folder); !made) return made;
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) return err(os_error_text(errno));
    const std::string root = resolved;

    for (;;) {
        auto next = reader.next();
        if (!next) return std::move(next).take_error();
        if (!next->has_value()) return {};
        const Entry& entry = **next;
        auto parts = enclosed_components(entry.name);
        if (!parts) return std::move(parts).take_error();
        if (parts->empty()) continue;
        const std::string path = join_all(root, *parts, parts->size());
        const std::string quoted = debug_quoted(utf8_lossy(entry.name));
        if (entry.type == EntryType::Directory) {
            if (auto made = make_folders(root, *parts, parts->size(), entry.name); !made) return made;
            continue;
        }
        if (auto made = make_folders(root, *parts, parts->size() - 1, entry.name); !made) return made;
        switch (entry.type) {
            case EntryType::File: {
                unsigned mode = entry.mode & 0777;
                if (mode == 0) mode = 0644;
                if (auto written = extract_entry_atomically(reader, path, mode); !written) return written;
                break;
            }
            case EntryType::Symlink:
                if (!link_stays_inside(*parts, entry.link_target))
                    return err(invalid("symbolic link " + quoted + " leads outside the extraction folder"));
                if (auto s = replace_with(path, [&] { return ::symlink(entry.link_target.c_str(), path.c_str()); });
                    !s)
                    return s;
                break;
            case EntryType::Hardlink: {
                auto target = enclosed_components(entry.link_target);
                if (!target || target->empty())
                    return err(invalid("link " + quoted + " leads outside the extraction folder"));
                std::string target_path = join_all(root, *target, target->size());
                if (auto s = replace_with(path, [&] { return ::link(target_path.c_str(), path.c_str()); }); !s)
                    return s;
                break;
            }
            default:
                break;  // devices, fifos and the like are not unpacked
        }
    }
}

}  // namespace nabrisk::platform::archive
