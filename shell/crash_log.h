#pragma once
// The crash log and its information for the support text.
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk {

// {"dir": logs folder, "recent": latest records or null}. Never fails.
Result<Json> crash_log_info();

// The part of a crash log's text shown to support: the log trimmed of
// Unicode white space, its last 2,000 bytes (starting on a character
// boundary), from the first record header inside them on. None for a log
// that is not UTF-8 or holds nothing but white space.
std::optional<std::string> recent_crash_text(std::string_view log);

}  // namespace nabrisk
