#pragma once
// Content types by file extension, for the page's own files and for local
// media served to the page.
#include <string>
#include <string_view>

namespace nabrisk::platform {

// The type for the path's extension (letter case ignored);
// "application/octet-stream" for anything unknown.
std::string mime_type_for_path(std::string_view path);

}  // namespace nabrisk::platform
