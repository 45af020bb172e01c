/*
 * Builds the crash-log part of the support information. crash_log_info reads crash.log from the
 * logs folder in one piece and passes it through recent_crash_text. That function checks the
 * UTF-8, trims white space from both ends with its own decoder, and keeps the tail from a record
 * header on. A missing or unreadable log leaves recent as null.
 */
#include "shell/crash_log.h"

#include <fstream>
#include <sstream>

#include "platform/folders.h"
#include "shell/paths.h"
#include "shell/text.h"
#include "shell/utf8_sequence.h"

namespace nabrisk {
namespace {

constexpr size_t kTailBytes = 2000;

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the valid sequence of `len` bytes at `p`.
char32_t decode(const unsigned char* p, size_t len) {
    if (len == 1) return p[0];
    // The lead byte keeps its low 7 minus len bits. For len 3, 0x7F >> 3 is 0x0F, so E2 80 A8
    // decodes to 2 << 12 | 0 << 6 | 0x28 = 0x2028.
    char32_t c = p[0] & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (p[k] & 0x3F);
    return c;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t begin = 0, bad = 0;
    while (begin < text.size()) {
        size_t n = utf8_sequence(text, begin, bad);
        if (n == 0 || !is_white_space(decode(bytes + begin, n))) break;
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte of the last character. Trimming
        // stops if the sequence found there is invalid or does not end exactly at end.
        size_t start = end - 1;
        while (start > begin && (bytes[start] & 0xC0) == 0x80) --start;
        size_t n = utf8_sequence(text, start, bad);
        if (n != end - start || !is_white_space(decode(bytes + start, n))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> recent_crash_text(std::string_view log) {
    if (!is_valid_utf8(log)) return std::nullopt;
    std::string_view text = trim_unicode_white_space(log);
    if (text.empty()) return std::nullopt;
    if (text.size() > kTailBytes) {
        // Moves forward past continuation bytes so the kept tail starts on a character boundary;
        // it can therefore be a few bytes under 2,000.
        size_t start = text.size() - kTailBytes;
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
        text = text.substr(start);
    }
    // Keeps the text from the first "\n[" on, dropping the record that the cut split at the start.
    // When there is no such header, the whole tail is kept.
    if (size_t cut = text.find("\n["); cut != std::string_view::npos) text = text.substr(cut + 1);
    return std::string(text);
}

Result<Json> crash_log_info() {
    const std::string dir = platform::logs_dir();
    Json recent = nullptr;
    std::ifstream in(paths::join(dir, "crash.log"), std::ios::binary);
    if (in) {
        std::ostringstream content;
        content << in.rdbuf();
        // Only a hard read error skips the text; an empty file still yields null through
        // recent_crash_text.
        if (!in.bad()) {
            if (auto text = recent_crash_text(content.str())) recent = *text;
        }
    }
    Json info = Json::object();
    info["dir"] = utf8_lossy(dir);
    info["recent"] = std::move(recent);
    return info;
}

}  // namespace nabrisk
