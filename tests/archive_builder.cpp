/*
 * Builds test archives. `make_zip` lays out each local header and its data, collects matching
 * central-directory records, and then appends the directory and the end record. Entry data is
 * compressed by `compress`, which runs libarchive filters over the raw format and trims the output
 * into a ZIP payload. `make_tar_xz` writes pax-restricted tar through the same `write_archive`
 * with the xz filter.
 */
#include "tests/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <stdexcept>

namespace nabrisk::test {
namespace {

// Bitwise reflected CRC-32 with polynomial 0xEDB88320, as ZIP uses. `0u - (crc & 1u)` is all ones
// when the low bit is set and zero otherwise, so the polynomial is XORed in only then.
uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// ZIP fields are little-endian: put16(out, 0x1234) appends 34 12.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// libarchive's write callback: `user` is the output string, and returning `size` reports every
// byte as written.
la_ssize_t collect(struct archive*, void* user, const void* buf, size_t size) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), size);
    return static_cast<la_ssize_t>(size);
}

// ARCHIVE_OK and ARCHIVE_WARN pass; ARCHIVE_FAILED and ARCHIVE_FATAL throw with libarchive's
// message when it has one.
void check(struct archive* a, int rc) {
    if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "archive");
}

// Writes entries through libarchive with one compression filter.
std::string write_archive(const std::vector<ArchiveEntry>& entries, int filter, bool raw) {
    std::string out;
    struct archive* a = archive_write_new();
    check(a, archive_write_add_filter(a, filter));
    check(a, raw ? archive_write_set_format_raw(a) : archive_write_set_format_pax_restricted(a));
    // Turns off the gzip header's time stamp so equal input gives equal bytes.
    if (filter == ARCHIVE_FILTER_GZIP) check(a, archive_write_set_filter_option(a, "gzip", "timestamp", nullptr));
    // Without this the output would be padded out to a block size, and that padding would trail
    // the raw compressed streams that `compress` slices.
    archive_write_set_bytes_in_last_block(a, 1);
    check(a, archive_write_open(a, &out, nullptr, collect, nullptr));
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        if (e.kind == ArchiveEntry::Symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.c_str());
        } else {
            archive_entry_set_filetype(entry, e.kind == ArchiveEntry::Directory ? AE_IFDIR : AE_IFREG);
            // Directories are written with size 0; symlinks carry their target as the link instead
            // of data.
            archive_entry_set_size(entry, e.kind == ArchiveEntry::File ? static_cast<la_int64_t>(e.data.size()) : 0);
        }
        archive_entry_set_perm(entry, e.mode);
        check(a, archive_write_header(a, entry));
        if (e.kind == ArchiveEntry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    check(a, archive_write_close(a));
    archive_write_free(a);
    return out;
}

std::string compress(const std::string& data, ZipMethod method, uint16_t& flags) {
    // The raw format holds one entry with no container around it, so the result is just the
    // filtered stream of `data`.
    auto filtered = [&](int filter) { return write_archive({ArchiveEntry{"data", data}}, filter, true); };
    switch (method) {
        case ZipMethod::Stored: return data;
        case ZipMethod::Deflate: {
            std::string gz = filtered(ARCHIVE_FILTER_GZIP);  // 10-byte header, raw deflate, 8-byte trailer
            // Dropping the 10-byte gzip header and 8-byte trailer leaves the bare deflate stream
            // that ZIP method 8 expects; a 50-byte gzip output keeps its 32 middle bytes.
            return gz.substr(10, gz.size() - 18);
        }
        case ZipMethod::Bzip2: return filtered(ARCHIVE_FILTER_BZIP2);
        case ZipMethod::Xz: return filtered(ARCHIVE_FILTER_XZ);
        case ZipMethod::Zstd: return filtered(ARCHIVE_FILTER_ZSTD);
        case ZipMethod::Lzma: {
            // .lzma: 5 property bytes, 8 size bytes, the stream (with an end
            // marker). ZIP wants version, property length, properties, stream.
            std::string alone = filtered(ARCHIVE_FILTER_LZMA);
            // General-purpose bit 1 tells LZMA readers that the stream ends with an end marker.
            flags |= 0x0002;
            // The first two bytes fill the version field and 05 00 is the little-endian property
            // length 5. These are followed by the five property bytes and the stream without the
            // eight size bytes.
            return std::string("\x09\x14\x05\x00", 4) + alone.substr(0, 5) + alone.substr(13);
        }
    }
    return data;
}

}  // namespace

std::string make_zip(const std::vector<ArchiveEntry>& entries) {
    std::string out, central;
    for (const auto& e : entries) {
        // Bit 11 of the general-purpose flags marks the names as UTF-8.
        uint16_t flags = 0x0800;  // UTF-8 names
        const std::string& data = e.data;
        // Directories and links are always stored, whatever `e.method` says.
        ZipMethod method = e.kind == ArchiveEntry::File ? e.method : ZipMethod::Stored;
        std::string packed = compress(data, method, flags);
        // The CRC covers the original data and is taken before the corruption below, so a
        // corrupted entry fails decompression or the CRC check.
        uint32_t crc = crc32(data);
        if (e.corrupt && !packed.empty()) packed[packed.size() / 2] ^= 0x5A;
        const uint16_t method_code =
            static_cast<uint16_t>(e.method_override >= 0 ? e.method_override : static_cast<int>(method));
        // "Version needed" is 2.0 for stored and deflate and 6.3 for the other methods.
        uint16_t version = method == ZipMethod::Stored || method == ZipMethod::Deflate ? 20 : 63;
        // Unix file-type bits in octal; together with `e.mode` they fill the upper 16 bits of the
        // external attributes.
        uint32_t type = e.kind == ArchiveEntry::Symlink ? 0120000 : e.kind == ArchiveEntry::Directory ? 040000 : 0100000;
        // The local header's offset, kept for the central record, which needs it to find the
        // entry.
        uint32_t offset = static_cast<uint32_t>(out.size());

        put32(out, 0x04034b50);
        put16(out, version);
        put16(out, flags);
        put16(out, method_code);
        put16(out, 0);       // time
        put16(out, 0x5A21);  // date
        put32(out, crc);
        put32(out, static_cast<uint32_t>(packed.size()));
        put32(out, static_cast<uint32_t>(data.size()));
        put16(out, static_cast<uint16_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += packed;

        put32(central, 0x02014b50);
        // A high byte of 3 declares Unix as the maker, so readers take the external attributes as
        // a Unix mode.
        put16(central, (3 << 8) | version);  // made by Unix
        put16(central, version);
        put16(central, flags);
        put16(central, method_code);
        put16(central, 0);
        put16(central, 0x5A21);
        put32(central, crc);
        put32(central, static_cast<uint32_t>(packed.size()));
        put32(central, static_cast<uint32_t>(data.size()));
        put16(central, static_cast<uint16_t>(e.name.size()));
        // Extra-field length, comment length, starting disk and internal attributes, all zero.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, (type | e.mode) << 16);
        put32(central, offset);
        central += e.name;
    }
    // The end record follows the directory: both disk numbers 0, the entry count twice (this disk
    // and total), the directory's size and offset, and no comment.
    uint32_t central_offset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(entries.size()));
    put16(out, static_cast<uint16_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

std::string make_tar_xz(const std::vector<ArchiveEntry>& entries) {
    return write_archive(entries, ARCHIVE_FILTER_XZ, false);
}

}  // namespace nabrisk::test
