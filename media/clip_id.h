#pragma once
// The clip id: the identity of a clip in a project and the name of its cache
// folder. A SipHash-1-3 (keys 0) of the path text as given, one 0xFF byte
// and, when the file's metadata can be read, its size as 8 little-endian
// bytes; written as 16 lower-case hex digits.
#include <cstdint>
#include <string>
#include <string_view>

namespace nabrisk::media {

// SipHash-1-3 with the two 64-bit keys.
std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

std::string clip_id_for(const std::string& path);

// Whether a clip id may name a folder: one or more ASCII letters, digits,
// "-", "_" or ".", and neither "." nor "..".
bool is_plain_clip_id(std::string_view clip_id);

}  // namespace nabrisk::media
