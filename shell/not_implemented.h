#pragma once
#include <string>

#include "shell/result.h"

namespace nabrisk {
// The answer of a command whose body is not built yet.
inline Error not_implemented(const std::string& command) { return err("not implemented yet: " + command); }
}  // namespace nabrisk
