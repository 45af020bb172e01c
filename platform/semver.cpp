/*
 * Parses semantic version text into SemVer and orders two of them. parse_semver peels the text
 * from the right: build metadata after the first '+', then a pre-release after the first '-' of
 * what remains, then exactly three dot-separated numbers. The helpers in the anonymous namespace
 * check identifier characters and reject numbers with leading zeros. compare_semver relies on that
 * parser rule: numeric pre-release identifiers have no leading zeros, so their lengths can be
 * compared directly.
 */
#include "platform/semver.h"

#include <algorithm>
#include <charconv>

namespace nabrisk::platform {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Always yields at least one part and keeps empty parts, so "1..2" gives {"1","","2"} and "" gives
// {""}. The callers then reject those empty parts as bad identifiers or numbers.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// A lone "0" passes but "01" fails. from_chars also fails for a value above 2^64-1, such as
// "18446744073709551616", so such a version is refused.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    auto bad = [&](const char* why) { return err("invalid version \"" + std::string(text) + "\": " + why); };
    SemVer v;
    std::string_view rest = text;
    // Build metadata is split off first because it may contain '-' that must not start a
    // pre-release. For example, "1.0.0+exp-sha.5" keeps build "exp-sha.5" and no pre-release.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        for (auto id : split_dots(build))
            if (!is_identifier(id)) return bad("malformed build metadata");
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // The first '-' of the remainder starts the pre-release, and later dashes stay inside
    // identifiers, so "1.0.0-alpha-2" gives pre {"alpha-2"}.
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split_dots(rest.substr(dash + 1))) {
            if (!is_identifier(id)) return bad("malformed pre-release");
            // Only all-digit identifiers are held to the leading-zero rule, so "07" is refused but
            // "0a" is accepted.
            if (is_digits(id) && id.size() > 1 && id[0] == '0') return bad("leading zero in pre-release");
            v.pre.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split_dots(rest);
    if (core.size() != 3) return bad("expected major.minor.patch");
    if (!parse_number(core[0], v.major) || !parse_number(core[1], v.minor) || !parse_number(core[2], v.patch))
        return bad("major, minor and patch must be numbers without leading zeros");
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // When the three numbers tie, a release outranks any pre-release of itself, so 1.0.0-rc.1 <
    // 1.0.0.
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    if (a.pre.empty()) return std::strong_ordering::greater;
    if (b.pre.empty()) return std::strong_ordering::less;
    size_t n = std::min(a.pre.size(), b.pre.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        // A numeric identifier sorts below an alphanumeric one, so "1" < "alpha". Two alphanumeric
        // identifiers compare bytewise, so "Beta" < "alpha".
        bool xn = is_digits(x), yn = is_digits(y);
        std::strong_ordering c = std::strong_ordering::equal;
        if (xn && yn)  // no leading zeros, so the longer one is larger
            c = x.size() != y.size() ? x.size() <=> y.size() : x.compare(y) <=> 0;
        else if (xn != yn)
            c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            c = x.compare(y) <=> 0;
        if (c != 0) return c;
    }
    // When every shared identifier is equal, the longer list wins, so 1.0.0-alpha < 1.0.0-alpha.1.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace nabrisk::platform
