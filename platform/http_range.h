#pragma once
// The Range request header (one byte range) as the asset server reads it.
#include <cstdint>
#include <string_view>

namespace nabrisk::platform {

struct ByteRange {
    enum class Kind {
        Whole,          // no usable Range header: answer 200 with the whole file
        Partial,        // answer 206 with bytes first..last (inclusive)
        Unsatisfiable,  // answer 416 with "bytes */size"
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    std::uint64_t length() const { return kind == Kind::Partial ? last - first + 1 : 0; }
};

// "bytes=a-b", "bytes=a-" and "bytes=-n" against a file of `size` bytes. An
// end past the file is clamped; a start at or past the end (or a zero
// suffix) cannot be satisfied. A header that is malformed, uses another
// unit or asks for several ranges is ignored, which the protocol allows.
ByteRange parse_range(std::string_view header, std::uint64_t size);

}  // namespace nabrisk::platform
