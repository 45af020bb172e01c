#pragma once
// The UTF-8 scanning step behind is_valid_utf8 and utf8_lossy. It allocates
// nothing, so the crash recorders can use it inside a signal handler.
#include <cstddef>
#include <string_view>

namespace nabrisk {

// Length of the valid UTF-8 sequence starting at `i`, or 0 with `bad` set to
// the length of the maximal invalid subpart to replace.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad);

}  // namespace nabrisk
