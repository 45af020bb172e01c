#pragma once
// Platform plugins: page calls named "plugin:NAME|operation" go to the
// plugin called NAME instead of the command handler.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/context.h"
#include "shell/app_handle.h"
#include "shell/command_handler.h"

namespace nabrisk::app {

// What a plugin may use of the running application. UI thread only.
class PluginHost {
public:
    virtual ~PluginHost() = default;
    virtual GtkWindow* main_window() = 0;
    virtual std::shared_ptr<AppHandle> app_handle() = 0;
    virtual const AppContext& context() = 0;
    // Ends the event loop once the jobs posted so far have run.
    virtual void exit_loop() = 0;
};

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Script the page runs before its own, in every page load.
    virtual std::string page_script() const { return {}; }
    // Handles one operation on the UI thread and answers exactly once
    // (later and from any thread is fine). False: no such operation.
    virtual bool handle(PluginHost& host, std::string_view operation, const Json& args, Responder respond) = 0;
};

std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_updater_plugin();
std::unique_ptr<Plugin> make_process_plugin();

// Opens a file, folder or URL with the desktop's default handler (GIO).
Status open_with_default_handler(const std::string& target);

}  // namespace nabrisk::app
