#pragma once
// Dropped files arrive as text/uri-list; the page wants plain paths.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nabrisk::platform {

// Decodes %XX escapes; none for a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

// The local paths of a text/uri-list, in order: one URI per line (CRLF or
// LF), comment lines ("#") and blank lines skipped, only file: URIs on this
// machine (no host or "localhost") taken, each percent-decoded. Anything
// else (http links, malformed entries) is left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

}  // namespace nabrisk::platform
