/*
 * UTF-8 checking and lossy repair, debug-style quoting, errno text, strict float parsing and ASCII
 * trimming. `is_valid_utf8` and `utf8_lossy` both walk the input by the lengths `utf8_sequence`
 * returns for each position. Where that length is 0, the first stops and the second emits one
 * replacement character and skips `bad` bytes.
 */
#include "shell/text.h"
#include "shell/utf8_sequence.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace nabrisk {

// The lead byte picks the continuation count and narrows the range of the first continuation byte,
// so overlong forms, surrogates and values past U+10FFFF fail; for example E0 80 80 fails because
// E0 needs A0..BF next. `bad` grows by one for each accepted continuation. For E2 82 41 it ends at
// 2, so `utf8_lossy` replaces E2 82 with one U+FFFD and resumes at 41. Requires `i < s.size()`.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else return 0;
    for (size_t k = 1; k <= need; ++k) {
        // A sequence cut off by the end of input fails with `bad` covering the lead byte and the
        // continuations already accepted.
        if (i + k >= s.size()) return 0;
        unsigned char cc = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) return 0;
        bad = k + 1;
    }
    return need + 1;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t bad;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_sequence(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t bad;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_sequence(bytes, i, bad);
        if (n == 0) {
            // U+FFFD encoded as UTF-8; `bad` is at least 1, so the loop always advances.
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.data() + i, n);
            i += n;
        }
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 16) out += hex[c >> 4];
                    out += hex[c & 15];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string os_error_text(int errnum) {
    char buf[256];
    // The GNU variant returns a pointer that may be `buf` or a static string, so `msg` is used
    // rather than `buf`; errno 2 gives e.g. "No such file or directory (os error 2)".
    const char* msg = strerror_r(errnum, buf, sizeof buf);  // GNU form
    return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

std::optional<double> parse_decimal_float(std::string_view text) {
    std::string_view t = text;
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    // ORing 0x20 folds ASCII upper case to lower, so `b` must be given in lower case.
    const auto iequals = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if ((a[i] | 0x20) != b[i]) return false;
        return true;
    };
    if (iequals(t, "inf") || iequals(t, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals(t, "nan")) return std::nan("");
    size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++int_digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac_digits;
    }
    // At least one digit is required before or after the point: "5." and ".5" pass, while "." and
    // "e5" fail.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Any leftover character (white space, a second point, a hex prefix) rejects the text, so
    // strtod only ever sees text matching this grammar.
    if (i != t.size()) return std::nullopt;
    // strtod in the C locale: the UI's locale must not change the decimal point.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    // The view is not NUL-terminated, so strtod_l needs a terminated copy.
    std::string copy(t);
    double v = strtod_l(copy.c_str(), nullptr, c_locale);
    // The sign was stripped before parsing and is applied here, so "-0" yields -0.0.
    return negative ? -v : v;
}

std::string_view trim_ascii(std::string_view text) {
    // The range '\t'..'\r' covers tab, newline, vertical tab, form feed and carriage return.
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace nabrisk
