// Updater (check, download, install) and process (restart) plugins. The
// operations themselves live in platform/updater.h and platform/restart.h.
#include "platform/gtk/main_queue.h"
#include "platform/gtk/plugin.h"
#include "platform/restart.h"
#include "platform/updater.h"
#include "shell/runtime.h"

namespace nabrisk::app {
namespace {

// Network and file work, so it runs as a task; an escaping exception is an
// unrecoverable internal error that ends only this call.
void run_as_task(std::function<Result<Json>()> work, Responder respond) {
    const std::uint64_t id = runtime::next_task_id();
    runtime::spawn([id, work = std::move(work), respond = std::move(respond)] {
        Result<Json> answer = nullptr;
        try {
            answer = work();
        } catch (...) {
            auto message = current_exception_message();
            report_panic(message);
            answer = err(runtime::panicked_text(id, message));
        }
        respond(std::move(answer));
    });
}

class UpdaterPlugin final : public Plugin {
public:
    std::string_view name() const override { return "updater"; }

    bool handle(PluginHost& host, std::string_view op, const Json& args, Responder respond) override {
        std::shared_ptr<AppHandle> app = host.app_handle();
        if (op == "check") {
            run_as_task([args] { return platform::updater::check(args); }, std::move(respond));
        } else if (op == "download") {
            run_as_task([app, args] { return platform::updater::download(*app, args); }, std::move(respond));
        } else if (op == "install") {
            run_as_task([args] { return platform::updater::install(args); }, std::move(respond));
        } else if (op == "download_and_install") {
            run_as_task([app, args] { return platform::updater::download_and_install(*app, args); },
                        std::move(respond));
        } else {
            return false;
        }
        return true;
    }
};

class ProcessPlugin final : public Plugin {
public:
    std::string_view name() const override { return "process"; }

    bool handle(PluginHost& host, std::string_view op, const Json&, Responder respond) override {
        if (op != "restart") return false;
        Status started = platform::start_replacement_process();
        if (!started) {
            respond(std::move(started).take_error());
            return true;
        }
        // The new process runs; this one answers and leaves its loop.
        respond(nullptr);
        host.exit_loop();
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }
std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace nabrisk::app
