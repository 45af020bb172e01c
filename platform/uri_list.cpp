/*
 * Turns dropped text/uri-list text into local file paths. paths_from_uri_list splits the text into
 * lines, skips blank and comment lines, and hands each line to local_path. local_path accepts only
 * file: URIs with no host or localhost, cuts any query or fragment, and percent-decodes the rest.
 * A line that fails any step is dropped, and the rest of the list is still read.
 */
#include "platform/uri_list.h"

#include "shell/text.h"

namespace nabrisk::platform {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only the text is lowercased, so the prefix must be written in lowercase.
bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::optional<std::string> local_path(std::string_view uri) {
    if (!starts_with_ignore_case(uri, "file:")) return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view host = rest.substr(0, slash);
        // Together with the size check below, a host passes only if it is exactly localhost in any
        // letter case: LocalHost passes, and localhost2 fails the length test.
        if (!host.empty() && !starts_with_ignore_case(host, "localhost")) return std::nullopt;
        if (!host.empty() && host.size() != 9) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest[0] != '/') return std::nullopt;
    // The query and fragment are cut before decoding, so an escaped %23 stays in the path as a
    // literal #.
    auto cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    return percent_decode(rest);
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // An escape needs two characters after the percent sign: for "a%4", i is 1 and i+2 is 3,
        // equal to the size, so the whole text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char decoded = char(hi * 16 + lo);
        if (decoded == '\0') return std::nullopt;
        out.push_back(decoded);
        i += 2;
    }
    return out;
}

std::vector<std::string> paths_from_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        line = trim_ascii(line);
        if (line.empty() || line[0] == '#') continue;
        if (auto path = local_path(line)) paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace nabrisk::platform
