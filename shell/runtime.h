#pragma once
// The asynchronous runtime: tasks with process-wide numeric ids on an
// elastic pool of threads (a thread is added whenever none is idle, and idle
// threads leave after a while), so any number of commands may be in flight
// and none ever waits on the UI thread.
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>

#include "shell/panic.h"
#include "shell/result.h"
#include "shell/text.h"

namespace nabrisk::runtime {

std::uint64_t next_task_id();

// Runs `job` on the pool; nothing waits for it.
void spawn(std::function<void()> job);

// "task N panicked" or "task N panicked with message \"...\"".
std::string panicked_text(std::uint64_t task_id, const std::optional<std::string>& message);

// Runs blocking work on the pool and waits for its result. An exception
// escaping the work is reported as an unrecoverable internal error and
// becomes the failed task's text.
template <class F>
auto run_blocking(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    const std::uint64_t id = next_task_id();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    spawn([id, promise, work = std::forward<F>(work)]() mutable {
        try {
            promise->set_value(work());
        } catch (...) {
            auto message = current_exception_message();
            report_panic(message);
            promise->set_value(R(err(panicked_text(id, message))));
        }
    });
    return future.get();
}

}  // namespace nabrisk::runtime
