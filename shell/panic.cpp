/*
 * Keeps one process-wide panic hook, which is swapped and read under hook_mutex.
 */
#include "shell/panic.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <mutex>

namespace nabrisk {
namespace {

std::mutex hook_mutex;

void default_hook(const std::optional<std::string>& message) {
    char name[32] = "<unnamed>";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::fprintf(stderr, "thread '%s' panicked: %s\n", name, message ? message->c_str() : "Box<dyn Any>");
}

PanicHook& current_hook() {
    static PanicHook hook = default_hook;
    return hook;
}

}  // namespace

PanicHook take_and_set_panic_hook(PanicHook hook) {
    std::lock_guard lock(hook_mutex);
    PanicHook previous = std::move(current_hook());
    current_hook() = std::move(hook);
    return previous;
}

void report_panic(const std::optional<std::string>& message) {
    PanicHook hook;
    {
        std::lock_guard lock(hook_mutex);
        // The hook is copied under the lock and run outside it, so a hook that reports again or
        // installs another hook does not deadlock on this mutex.
        hook = current_hook();
    }
    if (hook) hook(message);
}

void panic(const std::string& message) { throw PanicError(message); }

std::optional<std::string> current_exception_message() {
    // Rethrowing the exception in flight is how its type is inspected: std::exception types give
    // what(), and anything else gives none.
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace nabrisk
