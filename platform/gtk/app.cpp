#include "platform/gtk/app.h"

#include <pthread.h>

#include <cstdio>
#include <optional>

#include "shell/crash_report.h"
#include "shell/panic.h"

namespace nabrisk::app {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kStartupFailure = 101;

// Windows keeps legacy extension libraries out of the process here; Linux
// has no such mechanism, so this step has nothing to do and never fails.
void harden_process() {}

// An unrecoverable internal error on the main thread during start-up: it is
// recorded and reported like any other, then the process ends with 101.
int startup_panic(const std::string& message) {
    report_panic(message);
    return kStartupFailure;
}

struct ContextJob {
    std::function<AppContext()> build;
    std::optional<AppContext> context;
};

void* context_thread_body(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = job->build();
    } catch (...) {
        report_panic(current_exception_message());
    }
    return nullptr;
}

}  // namespace

int start_app(int& argc, char**& argv, StartOptions options) {
    harden_process();
    install_panic_hook();
    install_native_crash_filter();

    ApplicationBuilder builder;
    builder.plugin(make_opener_plugin())
        .plugin(make_dialog_plugin())
        .plugin(make_updater_plugin())
        .plugin(make_process_plugin());
    builder.invoke_handler(&command_handler);
    builder.harness(std::move(options.harness));

    ContextJob job;
    job.build = options.build_context
                    ? std::move(options.build_context)
                    : std::function<AppContext()>([] { return build_app_context(page::kPageAssets, page::kPageAssetCount); });
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    int started = pthread_create(&thread, &attr, context_thread_body, &job);
    pthread_attr_destroy(&attr);
    if (started != 0) return startup_panic("unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fputs("error: failed to create the generated configuration\n", stderr);
        return kStartupFailure;
    }

    g_set_prgname("nabrisk");
    g_set_application_name(job.context->product_name.c_str());
    if (!gtk_init_check(&argc, &argv))
        return startup_panic("error while running nabrisk application: cannot open the display");
    auto app = builder.build(std::move(*job.context));
    if (!app) return startup_panic("error while running nabrisk application: " + app.error());
    if (options.on_built) options.on_built(**app);
    (*app)->run();
    return 0;
}

int app_main(int argc, char** argv) {
    int code = start_app(argc, argv);
    // Tasks may still be running; their work is abandoned with the process.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace nabrisk::app
