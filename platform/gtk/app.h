#pragma once
// The process's start-up: crash recorders, plugins, the command handler,
// the generated configuration (built on a thread of its own), the window
// and its event loop.
#include <functional>

#include "platform/gtk/application.h"
#include "platform/gtk/context.h"

namespace nabrisk::app {

struct StartOptions {
    // Builds the configuration; the compiled-in one when empty.
    std::function<AppContext()> build_context;
    HarnessHooks harness;
    std::function<void(Application&)> on_built;
};

// Runs start-up and the event loop. Returns the process exit code: 0 when
// the window was closed, 101 after a failed start-up.
int start_app(int& argc, char**& argv, StartOptions options = {});

// The program's entry.
int app_main(int argc, char** argv);

}  // namespace nabrisk::app
