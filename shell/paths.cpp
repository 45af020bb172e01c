/*
 * Splits a '/'-separated text path into components, each remembering its offset, and answers
 * file_name, parent, file_stem and extension from them without touching the file system.
 */
#include "shell/paths.h"

#include <vector>

namespace nabrisk::paths {
namespace {

struct Component {
    std::string_view text;
    size_t begin;  // offset in the original path
};

// Body components in order: empty and "." parts dropped, except a leading
// "." which stays as the current-folder component.
std::vector<Component> components(std::string_view path) {
    // For "a//./b/" this yields "a" at 0 and "b" at 5. The loop runs once past the last separator
    // so that a final part is seen, and "" yields nothing.
    std::vector<Component> out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find(kSeparator, i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        if (!part.empty() && !(part == "." && i != 0)) out.push_back({part, i});
        i = end + 1;
    }
    return out;
}

}  // namespace

std::string join(std::string_view base, std::string_view name) {
    if (!name.empty() && name.front() == kSeparator) return std::string(name);
    std::string out(base);
    if (!out.empty() && out.back() != kSeparator) out += kSeparator;
    out += name;
    return out;
}

std::optional<std::string> file_name(std::string_view path) {
    auto comps = components(path);
    if (comps.empty()) return std::nullopt;
    const auto& last = comps.back();
    // A leading "." names the current folder, not a file, so "." and "./" give none, like "x/..".
    if (last.text == ".." || (last.text == "." && last.begin == 0)) return std::nullopt;
    return std::string(last.text);
}

std::optional<std::string> parent(std::string_view path) {
    auto comps = components(path);
    if (comps.empty()) return std::nullopt;  // "" or "/" only
    // rest is everything before the last component; for "a/./b" that is "a/./".
    std::string_view rest = path.substr(0, comps.back().begin);
    const size_t root = (!path.empty() && path.front() == kSeparator) ? 1 : 0;
    // Drop trailing separators and "." components, never the root itself
    // nor a leading "." (the current folder).
    for (;;) {
        if (rest.size() > root && rest.back() == kSeparator) {
            rest.remove_suffix(1);
        } else if (rest.size() >= 2 && rest.back() == '.' && rest[rest.size() - 2] == kSeparator) {
            rest.remove_suffix(1);
        } else {
            break;
        }
    }
    return std::string(rest);
}

std::optional<std::string> file_stem(std::string_view path) {
    auto name = file_name(path);
    if (!name) return std::nullopt;
    size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name->substr(0, dot);
}

std::optional<std::string> extension(std::string_view path) {
    auto name = file_name(path);
    if (!name) return std::nullopt;
    size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // A trailing dot gives an empty extension, so "a." answers "".
    return name->substr(dot + 1);
}

}  // namespace nabrisk::paths
