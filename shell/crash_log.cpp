#include "shell/crash_log.h"

#include "shell/not_implemented.h"

namespace nabrisk {

Result<Json> crash_log_info() { return not_implemented("crash_log_info"); }

}  // namespace nabrisk
