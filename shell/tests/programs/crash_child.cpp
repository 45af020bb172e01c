// nabrisk-crash-child MODE: installs the crash recorders as start-up does,
// then fails in the way MODE names. Run by the crash tests as a child
// process with APPDATA pointing at a temporary folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/crash_report.h"
#include "shell/panic.h"
#include "shell/runtime.h"

using namespace nabrisk;

extern "C" {
// Plain C names, so the tests can look for them in backtraces.
__attribute__((noinline)) void crash_child_null_dereference(volatile int* target) {
    *target = 42;
    // Prints only if the write did not fault, so this output shows the process survived.
    std::printf("still alive\n");
}

__attribute__((noinline)) void crash_child_jump(void (*target)()) {
    target();
    std::printf("still alive\n");
}

// Each call adds a 1 KiB volatile frame, and the addition after the call keeps it from being a
// tail call. The stack therefore grows until it overflows.
__attribute__((noinline)) int crash_child_recurse(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    // Always true at run time; the compiler cannot tell.
    if (pad[0] != 1 || depth >= 0) return crash_child_recurse(depth + 1) + pad[0];
    return 0;
}

__attribute__((noinline)) int crash_child_divide(int divisor) {
    // volatile keeps the division by zero from being folded away, so it happens at run time.
    volatile int d = divisor;
    return 100 / d;
}

__attribute__((noinline)) void crash_child_trap() { __builtin_trap(); }

__attribute__((noinline)) void crash_child_throw_boom() { throw std::runtime_error("boom"); }

// An exception leaving a noexcept function calls std::terminate.
__attribute__((noinline)) void crash_child_noexcept_throw() noexcept { crash_child_throw_boom(); }
}

// Modes that should kill the process fall through to the unknown-mode message if they do not, so
// exit status 2 shows the failure never happened. Both recorders are installed before any mode
// runs.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nabrisk-crash-child MODE\n");
        return 2;
    }
    const std::string mode = argv[1];
    install_panic_hook();
    install_native_crash_filter();

    if (mode == "null") crash_child_null_dereference(nullptr);
    if (mode == "jump") crash_child_jump(reinterpret_cast<void (*)()>(uintptr_t{0x1000}));
    if (mode == "abort") std::abort();
    if (mode == "divide") std::printf("%d\n", crash_child_divide(0));
    if (mode == "trap") crash_child_trap();
    if (mode == "worker-null") {
        // The fault happens inside a callable given to runtime::run_blocking rather than directly
        // in main.
        auto r = runtime::run_blocking([]() -> Result<int> {
            crash_child_null_dereference(nullptr);
            return 0;
        });
    }
    if (mode == "worker-overflow") {
        auto r = runtime::run_blocking([]() -> Result<int> { return crash_child_recurse(0); });
    }
    // For these three modes the outcome is printed: "ok", or the Result's error text, and then the
    // process exits with 0.
    if (mode == "task-panic") {
        auto r = runtime::run_blocking([]() -> Result<int> {
            crash_child_throw_boom();
            return 0;
        });
        std::printf("%s\n", r.ok() ? "ok" : r.error().c_str());
        return 0;
    }
    if (mode == "library-throw") {
        auto r = runtime::run_blocking([]() -> Result<int> {
            std::vector<int> empty;
            // at(3) on an empty vector throws std::out_of_range.
            return empty.at(3);
        });
        std::printf("%s\n", r.ok() ? "ok" : r.error().c_str());
        return 0;
    }
    if (mode == "explicit-panic") {
        auto r = runtime::run_blocking([]() -> Result<int> { panic("broken invariant"); });
        std::printf("%s\n", r.ok() ? "ok" : r.error().c_str());
        return 0;
    }
    if (mode == "terminate") {
        // The noexcept throw terminates on a separate std::thread, outside run_blocking.
        std::thread([] { crash_child_noexcept_throw(); }).join();
    }
    if (mode == "startup-panic") {
        return run_startup_guarded([]() -> int {
            crash_child_throw_boom();
            return 0;
        });
    }
    // Returns whatever run_startup_guarded gives back for a callable that returns 7.
    if (mode == "startup-ok") return run_startup_guarded([] { return 7; });
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
