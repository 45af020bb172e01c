#pragma once
// Path helpers on text paths with "/" as the only separator. They follow the
// component rules the commands rely on ("a/b/" names "b"; "x/.." has no
// final name), which std::filesystem does not.
#include <optional>
#include <string>
#include <string_view>

namespace nabrisk::paths {

inline constexpr char kSeparator = '/';

// `base` and `name` with one separator between them; none is added when
// `base` is empty or already ends with one. An absolute `name` replaces
// `base`.
std::string join(std::string_view base, std::string_view name);

// The last normal component; none for "", "/", or a path ending in "..".
std::optional<std::string> file_name(std::string_view path);

// The path without its final component (trailing separators and "."
// components dropped); none for "" and "/". A bare name gives "".
std::optional<std::string> parent(std::string_view path);

// The file name without its last extension: the part before the last dot
// when that dot is not the first character, otherwise the whole name.
std::optional<std::string> file_stem(std::string_view path);

// The text after the last dot of the file name when that dot is not its
// first character.
std::optional<std::string> extension(std::string_view path);

}  // namespace nabrisk::paths
