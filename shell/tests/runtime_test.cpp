/*
 * Tests of the runtime's panic reporting, task ids and blocking pool. `HookCapture` swaps in a
 * panic hook that records each message for one test's lifetime. `run_blocking` is checked to turn
 * a thrown exception into the failed task's text and to pass the message to that hook.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "shell/runtime.h"

using namespace nabrisk;

namespace {

// Records every panic message while it lives; the destructor puts the previous hook back so later
// tests see the hook they expect. The lambda captures `this`, so the object must outlive every
// panic it observes.
struct HookCapture {
    HookCapture() {
        previous = take_and_set_panic_hook([this](const std::optional<std::string>& m) { messages.push_back(m); });
    }
    ~HookCapture() { take_and_set_panic_hook(previous); }
    PanicHook previous;
    std::vector<std::optional<std::string>> messages;
};

TEST(Runtime, PanickedTextEscapesTheMessage) {
    EXPECT_EQ(runtime::panicked_text(7, std::nullopt), "task 7 panicked");
    EXPECT_EQ(runtime::panicked_text(7, "boom"), "task 7 panicked with message \"boom\"");
    // The explicit length 13 keeps the embedded NUL and the bytes after it, which a plain C string
    // literal would cut off.
    EXPECT_EQ(runtime::panicked_text(12, std::string("a\"b\\c\nd\re\tf\0g", 13)),
              R"(task 12 panicked with message "a\"b\\c\nd\re\tf\0g")");
}

TEST(Runtime, ExceptionInBlockingWorkBecomesTheFailedTaskText) {
    HookCapture hooks;
    auto r = runtime::run_blocking([]() -> Result<int> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(std::regex_match(r.error(), std::regex(R"(task \d+ panicked with message "boom")"))) << r.error();
    ASSERT_EQ(hooks.messages.size(), 1u);
    EXPECT_EQ(hooks.messages[0], std::optional<std::string>("boom"));

    // A thrown value that is not a `std::exception` has no message: the text lacks "with message"
    // and the hook receives nullopt.
    auto r2 = runtime::run_blocking([]() -> Result<int> { throw 42; });
    EXPECT_TRUE(std::regex_match(r2.error(), std::regex(R"(task \d+ panicked)"))) << r2.error();
    EXPECT_EQ(hooks.messages.back(), std::nullopt);
}

TEST(Runtime, TaskIdsAreProcessWideAndIncreasing) {
    auto a = runtime::next_task_id();
    auto b = runtime::next_task_id();
    EXPECT_GT(b, a);
}

TEST(Runtime, ManyBlockingTasksRunSideBySide) {
    // Each task waits for all the others: this only finishes when the pool
    // grows to run them at once.
    constexpr int kTasks = 64;
    std::atomic<int> started{0};
    std::vector<std::thread> callers;
    std::atomic<int> finished{0};
    for (int i = 0; i < kTasks; ++i) {
        callers.emplace_back([&] {
            auto r = runtime::run_blocking([&]() -> Result<int> {
                ++started;
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                // The 20-second deadline keeps a pool that never grows from hanging the test;
                // those tasks then return fewer than `kTasks` and `finished` falls short.
                while (started < kTasks && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return started.load();
            });
            if (r.ok() && *r == kTasks) ++finished;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(finished, kTasks);
}

}  // namespace
