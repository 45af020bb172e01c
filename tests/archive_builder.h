#pragma once
// Archives made in the tests: ZIP files written byte by byte (so any
// compression method, odd names and link entries can be had) and tar.xz.
#include <string>
#include <vector>

namespace nabrisk::test {

enum class ZipMethod { Stored = 0, Deflate = 8, Bzip2 = 12, Lzma = 14, Zstd = 93, Xz = 95 };

struct ArchiveEntry {
    std::string name;
    std::string data;            // a link's target for symlinks
    ZipMethod method = ZipMethod::Deflate;
    enum Kind { File, Directory, Symlink } kind = File;
    unsigned mode = 0644;
    int method_override = -1;  // written as the method instead (for unknown methods)
    bool corrupt = false;      // flips a byte in the stored data
};

std::string make_zip(const std::vector<ArchiveEntry>& entries);
std::string make_tar_xz(const std::vector<ArchiveEntry>& entries);

}  // namespace nabrisk::test
