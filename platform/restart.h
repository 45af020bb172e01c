#pragma once
// The process plugin's restart: start the same executable with the same
// arguments, then end this process cleanly.
#include "shell/result.h"

namespace nabrisk::platform {

// Starts the new process; the caller then ends the event loop. Fails without
// starting anything when the executable cannot be started.
Status start_replacement_process();

}  // namespace nabrisk::platform
