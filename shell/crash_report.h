#pragma once
// Installing the crash recorders at start-up.
#include <functional>

namespace nabrisk {

// Records every unrecoverable internal error in the crash log, then hands
// over to the handler installed before it. Covers exceptions reported with
// report_panic (escaping a task's work, or an explicit panic()) and
// std::terminate, on every thread.
void install_panic_hook();

// Records native crashes (fatal signals) with a minidump beside the record,
// then lets the signal end the process as it would have. Also sets up the
// calling thread's alternate signal stack.
void install_native_crash_filter();

// Gives the calling thread an alternate signal stack, so that a crash on it
// (a stack overflow included) can still be recorded. Threads the
// application creates call it first thing; it is freed when the thread ends.
void prepare_thread_for_crash_recording();

// The exit code of a process whose main thread failed during start-up.
inline constexpr int kStartupPanicExitCode = 101;

// Runs the start-up body on the main thread. An exception escaping it is
// recorded as an unrecoverable internal error and answers
// kStartupPanicExitCode; otherwise the body's own code is answered.
int run_startup_guarded(const std::function<int()>& body);

}  // namespace nabrisk
