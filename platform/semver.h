#pragma once
// Semantic versions (major.minor.patch[-pre][+build]) and their precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace nabrisk::platform {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated pre-release identifiers
    std::string build;             // ignored for precedence
};

// Strict form: no leading zeros in numbers, identifiers of [0-9A-Za-z-].
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release sorts before its release;
// pre-release identifiers compare numerically when both are numeric, a
// numeric one before an alphanumeric one, otherwise by ASCII; a longer
// list wins when the shorter is its prefix. Build metadata plays no part.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace nabrisk::platform
