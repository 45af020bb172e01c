/*
 * Builds clip ids and checks id text. siphash13 feeds SipState one 8-byte little-endian word per
 * absorb, then runs the final rounds. clip_id_for assembles the hash input and prints the hash
 * most significant nibble first. is_plain_clip_id screens ids before they become folder names.
 */
#include "media/clip_id.h"

#include <sys/stat.h>

#include <cstring>

namespace nabrisk::media {
namespace {

// Valid only for b from 1 to 63; the calls use 13, 16, 17, 21 and 32.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();  // c = 1
        v0 ^= m;
    }
};

// Assembles up to 8 bytes as a little-endian word whatever the host order; n = 0 gives 0.
std::uint64_t load_le(const unsigned char* p, size_t n) {
    std::uint64_t m = 0;
    for (size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return m;
}

}  // namespace

std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const size_t len = data.size();
    // For 13 bytes, whole is 8: one full word, with 5 bytes left for the last word.
    const size_t whole = len - len % 8;
    for (size_t i = 0; i < whole; i += 8) s.absorb(load_le(bytes + i, 8));
    // The tail bytes with the length modulo 256 in the top byte; empty input gives a word that is
    // all zeros.
    std::uint64_t last = load_le(bytes + whole, len % 8) | (static_cast<std::uint64_t>(len & 0xff) << 56);
    s.absorb(last);
    // Marks the start of finalization before the three closing rounds.
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();  // d = 3
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string clip_id_for(const std::string& path) {
    std::string bytes = path;
    bytes.push_back('\xff');
    struct stat st;
    // A path with an embedded NUL skips stat, because c_str() would name a shorter path; such
    // paths hash without a size.
    if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0) {
        auto size = static_cast<std::uint64_t>(st.st_size);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    }
    static const char hex[] = "0123456789abcdef";
    std::uint64_t h = siphash13(bytes);
    std::string out(16, '0');
    // Filled from the right, so the lowest nibble ends up in position 15.
    for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = hex[h & 0xf];
    return out;
}

bool is_plain_clip_id(std::string_view id) {
    // Empty, ".", and ".." would not name a separate folder under the cache.
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace nabrisk::media
