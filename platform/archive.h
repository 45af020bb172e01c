#pragma once
// Reading downloaded tool archives (ZIP with stored, deflate, bzip2, LZMA,
// XZ or zstd entries; tar, plain or gzip/bzip2/xz/zstd-compressed) through
// libarchive, with the error texts the page sees: "invalid Zip archive: …",
// "unsupported Zip archive: …", "i/o error: …".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

struct archive;

namespace nabrisk::platform::archive {

enum class EntryType { File, Directory, Symlink, Hardlink, Other };

struct Entry {
    std::string name;  // the path stored in the archive, as raw bytes
    std::string path;  // the reader's form of it ("\\" read as "/" in ZIP files)
    EntryType type = EntryType::Other;
    std::string link_target;  // for links
    unsigned mode = 0;        // permission bits, 0 when the archive has none
};

class Reader {
public:
    // Opens an archive file; a file that cannot be opened gives the
    // file-system error's text, one that is no archive the reader's text.
    static Result<std::unique_ptr<Reader>> open(const std::string& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next entry in the archive's own order, none at the end. The data of
    // an entry that is not read is skipped without being decompressed where
    // the format allows.
    Result<std::optional<Entry>> next();

    // Streams the current entry's decompressed bytes to `sink`; a sink error
    // is passed on unchanged.
    Status read_data(const std::function<Status(std::string_view)>& sink);

    struct ::archive* raw() { return a_; }

private:
    Reader(struct ::archive* a, int fd) : a_(a), fd_(fd) {}
    struct ::archive* a_;
    int fd_;
    // ZIP only: the stored names in the order the reader walks the entries.
    std::vector<std::string> zip_names_;
    bool zip_names_read_ = false;
    size_t index_ = 0;
};

// The display text of the reader's last error.
std::string error_text(struct ::archive* a);

// Writes the current entry to `dest` through a temporary file beside it
// and renames it into place only once the entry was copied whole; the file
// gets `mode`. Nothing of a failed copy is left behind. File-system errors
// read as the system's text after `file_error_prefix`; reader errors keep
// their own texts.
Status extract_entry_atomically(Reader& reader, const std::string& dest, unsigned mode,
                                const std::string& file_error_prefix = "");

// Extracts every entry below `folder` (created as needed), replacing files
// of the same name. An entry whose path is absolute, has a ".." component,
// or is a link leading outside the folder ends the extraction with an error.
Status extract_all(const std::string& archive_path, const std::string& folder);

}  // namespace nabrisk::platform::archive
