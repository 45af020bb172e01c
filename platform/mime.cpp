/*
 * Maps a path's extension to a content type by searching a fixed table in order. The extension is
 * lowercased first, so "PHOTO.JPG" finds the "jpg" entry.
 */
#include "platform/mime.h"

#include <array>
#include <utility>

#include "shell/paths.h"

namespace nabrisk::platform {

std::string mime_type_for_path(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain"},
        {"md", "text/plain"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"flac", "audio/flac"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"mov", "video/quicktime"},
        {"mkv", "video/x-matroska"},
        {"webm", "video/webm"},
        {"avi", "video/x-msvideo"},
        {"ts", "video/mp2t"},
        {"flv", "video/x-flv"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
    }};
    // paths::extension takes a std::string, so the view is copied here. When no extension is
    // found, the generic binary type is the answer.
    auto ext = paths::extension(std::string(path));
    if (!ext) return "application/octet-stream";
    std::string lower = *ext;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // A plain linear search where the first match wins, so a duplicate extension added further
    // down the table would never be reached.
    for (const auto& [e, type] : kTypes)
        if (e == lower) return std::string(type);
    // A path whose extension is not in the table, such as "x.exe", also gets the generic binary
    // type.
    return "application/octet-stream";
}

}  // namespace nabrisk::platform
