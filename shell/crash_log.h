#pragma once
// The crash log and its information for the support text.
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk {

Result<Json> crash_log_info();

}  // namespace nabrisk
