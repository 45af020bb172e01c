/*
 * Reads tar and ZIP archives through libarchive and unpacks them into a folder without letting any
 * entry escape it. Reader owns a libarchive handle and its file descriptor; next() must come
 * before read_data() for each entry, and for ZIP files the central directory is read once by hand
 * so entries keep their stored byte names. extract_all walks the entries, checks each path and
 * link target against the extraction root, creates parent folders without passing through symbolic
 * links, and writes files through extract_entry_atomically. error_text and invalid turn failures
 * into the texts the page shows.
 */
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
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/fs.h"
#include "shell/paths.h"
#include "platform/file_io.h"
#include "shell/text.h"

namespace nabrisk::platform::archive {
namespace {

// Bytes libarchive reads from the descriptor at a time.
constexpr size_t kBlockSize = 64 * 1024;
// libarchive reports format faults with EILSEQ and misuse with EINVAL;
// other positive values are the operating system's.
constexpr int kFormatErrno = EILSEQ;

std::string invalid(const std::string& detail) { return "invalid Zip archive: " + detail; }

// The entry's path split into its normal components ("." and empty ones
// dropped); an error when it is absolute or climbs with "..".
Result<std::vector<std::string>> enclosed_components(const std::string& name) {
    // A NUL would cut the path short at the C boundary, and a leading slash makes it absolute.
    if (name.find('\0') != std::string::npos || name.starts_with("/"))
        return err(invalid("entry " + debug_quoted(utf8_lossy(name)) + " lies outside the extraction folder"));
    std::vector<std::string> parts;
    size_t start = 0;
    // Using <= also handles the piece after the last slash; e.g. "a/./b//c/" gives [a, b, c],
    // "a/../b" is refused, and "./" gives none.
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

// Joins only the first count parts, so count = size - 1 gives the entry's parent folder.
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
        // lstat does not follow links, so a link in the chain is seen as a link rather than as its
        // target.
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return err(invalid("entry " + debug_quoted(utf8_lossy(entry_name)) +
                                   " would be written through a symbolic link"));
            if (S_ISDIR(st.st_mode)) continue;
            // Any other kind of file in the way is reported as not a directory.
            return err("i/o error: " + os_error_text(ENOTDIR));
        }
        // EEXIST is accepted in case the folder appeared between lstat and mkdir.
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return err("i/o error: " + os_error_text(errno));
    }
    return {};
}

// Whether a link stored at parts (its own name last) pointing to `target`
// stays inside the extraction folder.
bool link_stays_inside(const std::vector<std::string>& parts, const std::string& target) {
    if (target.empty() || target.starts_with("/")) return false;
    // depth counts folders below the root: a link at "a/b/l" starts at 2; target "../../x" goes to
    // 1, 0, then 1 and stays inside, while "../../../x" drops below 0 and is refused. Each step is
    // checked, so a later component cannot undo an earlier climb out.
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
    // Removes any existing non-folder at path first, since symlink and link refuse an existing
    // name; an existing folder is kept and the create call then fails.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) != 0)
        return err("i/o error: " + os_error_text(errno));
    // create must return the system call's result so errno still holds its error here.
    if (create() != 0) return err("i/o error: " + os_error_text(errno));
    return {};
}

// Little-endian value of the given number of bytes at p: bytes 01 02 read as 0x0201.
uint64_t le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool read_at(int fd, uint64_t offset, size_t size, std::string& out) {
    out.resize(size);
    size_t done = 0;
    while (done < size) {
        // pread may return fewer bytes than asked, so it is repeated at the advanced offset; an
        // interrupted call is retried.
        ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // End of file before size bytes, or any other error, gives false.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The names a ZIP file's central directory stores, as raw bytes, ordered by
// the position of their entries in the file (the order the reader walks
// them). libarchive turns "\" into "/" in ZIP names, and programs are found
// by their exact names. Empty when the directory cannot be read here.
std::vector<std::string> zip_stored_names(int fd) {
    struct stat st;
    // 22 bytes is the smallest end-of-central-directory record, which is followed by a comment of
    // at most 65535 bytes, so the record lies within the last 22 + 65535 bytes and is searched
    // from the end.
    if (::fstat(fd, &st) != 0 || st.st_size < 22) return {};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t tail_size = std::min<uint64_t>(size, 22 + 65535);
    std::string tail;
    if (!read_at(fd, size - tail_size, tail_size, tail)) return {};
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    int64_t eocd = -1;
    for (int64_t i = static_cast<int64_t>(tail_size) - 22; i >= 0; --i)
        if (le(t + i, 4) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd < 0) return {};
    // Entry count, directory size and directory offset sit at fixed offsets in the end record.
    uint64_t count = le(t + eocd + 10, 2), cd_size = le(t + eocd + 12, 4), cd_offset = le(t + eocd + 16, 4);
    // A saturated field means the values live in the ZIP64 end record, found through the 20-byte
    // locator just before the end record; the locator's field at +8 holds the offset of the
    // 56-byte record.
    if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && eocd >= 20 &&
        le(t + eocd - 20, 4) == 0x07064b50) {
        std::string record;
        if (!read_at(fd, le(t + eocd - 20 + 8, 8), 56, record)) return {};
        const auto* r = reinterpret_cast<const unsigned char*>(record.data());
        if (le(r, 4) != 0x06064b50) return {};
        count = le(r + 32, 8), cd_size = le(r + 40, 8), cd_offset = le(r + 48, 8);
    }
    // A directory over 64 MiB, or one reaching past the file's end, gives up, leaving libarchive's
    // names in use.
    if (cd_size > (64u << 20) || cd_offset + cd_size > size) return {};
    std::string cd;
    if (!read_at(fd, cd_offset, cd_size, cd)) return {};
    const auto* c = reinterpret_cast<const unsigned char*>(cd.data());
    std::vector<std::pair<uint64_t, std::string>> entries;
    size_t pos = 0;
    // Walks fixed 46-byte central headers, each followed by name, extra field and comment; stops
    // after count entries, at the end of the directory read or at the first header without the
    // expected signature.
    while (entries.size() < count && pos + 46 <= cd.size() && le(c + pos, 4) == 0x02014b50) {
        size_t name_len = le(c + pos + 28, 2), extra_len = le(c + pos + 30, 2), comment_len = le(c + pos + 32, 2);
        // A header whose variable parts overrun the directory discards the whole list.
        if (pos + 46 + name_len + extra_len + comment_len > cd.size()) return {};
        uint64_t offset = le(c + pos + 42, 4);
        if (offset == 0xFFFFFFFF) {
            // The zip64 extra field holds the sizes that overflowed, then the offset.
            size_t e = pos + 46 + name_len, end = e + extra_len;
            while (e + 4 <= end) {
                size_t id = le(c + e, 2), len = le(c + e + 2, 2);
                if (id == 0x0001) {
                    size_t field = e + 4;
                    // The ZIP64 field lists only the overflowed values, uncompressed size before
                    // compressed size, so each one present moves the offset's position by 8 bytes.
                    if (le(c + pos + 24, 4) == 0xFFFFFFFF) field += 8;
                    if (le(c + pos + 20, 4) == 0xFFFFFFFF) field += 8;
                    if (field + 8 <= e + 4 + len) offset = le(c + field, 8);
                    break;
                }
                e += 4 + len;
            }
        }
        entries.emplace_back(offset, cd.substr(pos + 46, name_len));
        pos += 46 + name_len + extra_len + comment_len;
    }
    // Stable, so headers sharing an offset keep their directory order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(std::move(e.second));
    return names;
}

}  // namespace

// Matching without the first letter covers "Unsupported" and "unsupported" and the like; these
// messages win over any errno, and an errno of 0, EILSEQ or EINVAL falls to the invalid-archive
// text.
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
    // c_str() would end the path at the NUL and so name another file.
    if (path.find('\0') != std::string::npos) return err("path contains a NUL byte");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    struct ::archive* a = archive_read_new();
    if (!a) {
        ::close(fd);
        // fd is closed here because no Reader owns it yet.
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
    // The Reader takes ownership before opening, so an error return after this frees the handle
    // and closes fd through its destructor.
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
    // Warnings are accepted here; only failed or fatal headers are errors.
    if (rc < ARCHIVE_WARN) return err(error_text(a_));
    Entry entry;
    const char* name = archive_entry_pathname(e);
    if (!name) name = archive_entry_pathname_utf8(e);
    entry.path = name ? name : "";
    entry.name = entry.path;
    if (archive_format(a_) == ARCHIVE_FORMAT_ZIP) {
        // The central directory is read once, on the first ZIP entry.
        if (!zip_names_read_) {
            zip_names_ = zip_stored_names(fd_);
            zip_names_read_ = true;
        }
        // Use the stored bytes when they are this entry's name read the same way.
        if (index_ < zip_names_.size()) {
            std::string read_form = zip_names_[index_];
            std::replace(read_form.begin(), read_form.end(), '\\', '/');
            if (read_form == entry.path) entry.name = zip_names_[index_];
        }
    }
    ++index_;
    switch (archive_entry_filetype(e)) {
        case AE_IFREG: entry.type = EntryType::File; break;
        case AE_IFDIR: entry.type = EntryType::Directory; break;
        case AE_IFLNK: entry.type = EntryType::Symlink; break;
        default: entry.type = EntryType::Other; break;
    }
    // Checked after the type switch, so a hard link wins over whatever file type the entry
    // reports.
    if (const char* hard = archive_entry_hardlink(e)) {
        entry.type = EntryType::Hardlink;
        entry.link_target = hard;
    } else if (entry.type == EntryType::Symlink) {
        const char* target = archive_entry_symlink(e);
        entry.link_target = target ? target : "";
    }
    // Keeps setuid, setgid and sticky bits as well; extract_all masks them off for files.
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
        // Empty blocks are skipped rather than passed to the sink.
        if (size > 0)
            if (auto s = sink(std::string_view(static_cast<const char*>(buf), size)); !s) return s;
    }
}

Status extract_entry_atomically(Reader& reader, const std::string& dest, unsigned mode,
                                const std::string& file_error_prefix) {
    if (dest.find('\0') != std::string::npos) return err("path contains a NUL byte");
    // The temporary file sits in dest's own folder so the final rename stays on one file system;
    // dest "tools/ffmpeg" gives the pattern "tools/.ffmpeg.XXXXXX", and a bare name uses ".".
    std::string dir = paths::parent(dest).value_or("");
    std::string name = paths::file_name(dest).value_or("file");
    std::string pattern = paths::join(dir.empty() ? "." : dir, "." + name + ".XXXXXX");
    // mkostemp overwrites the X's in place, so it needs a writable NUL-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return err(file_error_prefix + os_error_text(errno));
    std::string temp(buf.data());
    // Every failure after creation closes the descriptor if it is still open and removes the
    // temporary file.
    auto fail = [&](std::string text) -> Status {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return err(std::move(text));
    };
    auto os_failure = [&] { return fail(file_error_prefix + os_error_text(errno)); };
    // The mode is set on the still empty file before any data is written.
    if (::fchmod(fd, mode) != 0) return os_failure();
    bool write_failed = false;
    auto copied = reader.read_data([&](std::string_view chunk) {
        auto written = write_all(fd, chunk);
        // Records whether the failure came from writing, so only file errors get file_error_prefix
        // and reader errors keep their own text.
        write_failed = !written.ok();
        return written;
    });
    if (!copied) return fail(write_failed ? file_error_prefix + copied.error() : copied.error());
    // The data is flushed to disk before the rename makes it visible under dest.
    if (::fsync(fd) != 0) return os_failure();
    int closing = fd;
    // fd is cleared before close so that a failed close does not make fail close it again.
    fd = -1;
    if (::close(closing) != 0) return os_failure();
    if (::rename(temp.c_str(), dest.c_str()) != 0) return os_failure();
    return {};
}

Status extract_all(const std::string& archive_path, const std::string& folder) {
    auto opened = Reader::open(archive_path);
    if (!opened) return std::move(opened).take_error();
    Reader& reader = **opened;
    if (auto made = create_dir_all(folder); !made) return made;
    char resolved[PATH_MAX];
    // The canonical root, with any links in folder resolved, is the base every entry path is
    // joined to.
    if (!::realpath(folder.c_str(), resolved)) return err(os_error_text(errno));
    const std::string root = resolved;

    for (;;) {
        auto next = reader.next();
        if (!next) return std::move(next).take_error();
        if (!next->has_value()) return {};
        const Entry& entry = **next;
        auto parts = enclosed_components(entry.path);
        if (!parts) return std::move(parts).take_error();
        // Entries like "./" name the root itself and are skipped.
        if (parts->empty()) continue;
        const std::string path = join_all(root, *parts, parts->size());
        const std::string quoted = debug_quoted(utf8_lossy(entry.path));
        if (entry.type == EntryType::Directory) {
            if (auto made = make_folders(root, *parts, parts->size(), entry.path); !made) return made;
            continue;
        }
        // Other entries get only their parent folders; the last part is the entry itself.
        if (auto made = make_folders(root, *parts, parts->size() - 1, entry.path); !made) return made;
        switch (entry.type) {
            case EntryType::File: {
                // Only the permission bits are kept; a mode of 0 becomes 0644.
                unsigned mode = entry.mode & 0777;
                if (mode == 0) mode = 0644;
                if (auto written = extract_entry_atomically(reader, path, mode, "i/o error: "); !written)
                    return written;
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
                // A hard link's target must itself be an enclosed, non-empty entry path, and it is
                // joined under the root.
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
