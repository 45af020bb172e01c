#include "platform/restart.h"

#include "shell/not_implemented.h"

namespace nabrisk::platform {

Status start_replacement_process() { return not_implemented("plugin:process|restart"); }

}  // namespace nabrisk::platform
