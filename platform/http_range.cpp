/*
 * Turns a Range header into a ByteRange for a file of known size, so the asset server can answer
 * 200, 206 or 416. parse_range trims the header and splits it at '=' and '-'. parse_u64 reads the
 * numbers strictly and equals_ignore_case checks the unit. Anything it cannot read falls back to
 * Whole, not to an error.
 */
#include "platform/http_range.h"

#include <charconv>

#include "shell/text.h"

namespace nabrisk::platform {
namespace {

// Only plain decimal digits pass, so signs and spaces are rejected. from_chars still reports
// overflow, so a number above UINT64_MAX fails instead of wrapping.
bool parse_u64(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

ByteRange parse_range(std::string_view header, std::uint64_t size) {
    const ByteRange whole{};
    const ByteRange unsatisfiable{ByteRange::Kind::Unsatisfiable, 0, 0};
    header = trim_ascii(header);
    auto eq = header.find('=');
    if (eq == std::string_view::npos || !equals_ignore_case(trim_ascii(header.substr(0, eq)), "bytes")) return whole;
    std::string_view spec = trim_ascii(header.substr(eq + 1));
    if (spec.find(',') != std::string_view::npos) return whole;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    std::string_view first_text = trim_ascii(spec.substr(0, dash));
    std::string_view last_text = trim_ascii(spec.substr(dash + 1));

    if (first_text.empty()) {  // suffix: the final n bytes
        std::uint64_t n = 0;
        if (!parse_u64(last_text, n)) return whole;
        // A zero suffix or an empty file leaves nothing to send. A suffix longer than the file is
        // cut to the whole file: size 10 with "-20" gives 0..9, and "-3" gives 7..9.
        if (n == 0 || size == 0) return unsatisfiable;
        if (n > size) n = size;
        return {ByteRange::Kind::Partial, size - n, size - 1};
    }
    std::uint64_t first = 0;
    if (!parse_u64(first_text, first)) return whole;
    std::uint64_t last = 0;
    if (last_text.empty()) {
        // An open end means up to the end of the file; the clamp below turns it into size - 1.
        last = UINT64_MAX;
    } else {
        if (!parse_u64(last_text, last)) return whole;
        if (last < first) return whole;
    }
    if (first >= size) return unsatisfiable;
    if (last >= size) last = size - 1;
    return {ByteRange::Kind::Partial, first, last};
}

}  // namespace nabrisk::platform
