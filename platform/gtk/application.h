#pragma once
// The web-view application shell: the builder that collects plugins and the
// command handler, and the application built from it and the generated
// configuration (window, page scheme, call bridge, events, asset URLs,
// file drops).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/context.h"
#include "platform/gtk/plugin.h"
#include "shell/command_handler.h"

namespace nabrisk::app {

using CommandHandlerFn = bool (*)(const std::shared_ptr<AppHandle>&, CommandCall, Responder);

// Extra wiring for the window tests' harness; the application itself never
// sets any of it.
struct HarnessHooks {
    std::string page_script;                                  // runs after the plugins' scripts
    std::function<void(const std::string&)> on_message;       // "harness" message handler
    bool console_to_stdout = false;
};

class Application;

class ApplicationBuilder {
public:
    ApplicationBuilder& plugin(std::unique_ptr<Plugin> plugin);
    ApplicationBuilder& invoke_handler(CommandHandlerFn handler);
    ApplicationBuilder& harness(HarnessHooks hooks);
    // Creates the window "main" and everything behind it. Needs a display.
    Result<std::unique_ptr<Application>> build(AppContext context);

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    CommandHandlerFn handler_ = nullptr;
    HarnessHooks hooks_;
};

class Application {
public:
    virtual ~Application() = default;
    // Runs the event loop until the main window closes (or a restart ends it).
    virtual void run() = 0;
    virtual std::shared_ptr<AppHandle> app_handle() = 0;
    virtual GtkWindow* main_window() = 0;
    virtual std::string asset_base() const = 0;
};

}  // namespace nabrisk::app
