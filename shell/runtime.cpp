/*
 * Runs spawned jobs on one ElasticPool kept for the whole process, and hands out task ids from a
 * counter starting at 1. submit reserves an idle worker when there is one and otherwise starts a
 * detached thread. Workers drain the shared queue and leave after 10 idle seconds.
 */
#include "shell/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/crash_report.h"

namespace nabrisk::runtime {
namespace {

class ElasticPool {
public:
    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        // idle_ and wakeups_ together make each notify claim one waiting worker, so two submits
        // never count on the same idle thread.
        if (idle_ > 0) {
            --idle_;  // that idle thread is now reserved for this job
            ++wakeups_;
            wake_.notify_one();
            return;
        }
        lock.unlock();
        std::thread([this] { work(); }).detach();
    }

private:
    void work() {
        pthread_setname_np(pthread_self(), "nabrisk-worker");
        prepare_thread_for_crash_recording();
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!queue_.empty()) {
                auto job = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                job();
                // Destroys the job's captures before the mutex is taken again.
                job = nullptr;
                lock.lock();
                continue;
            }
            ++idle_;
            // The predicate is checked once more at the timeout, so a worker reserved just then
            // still takes its job instead of leaving.
            bool woken = wake_.wait_for(lock, kIdleTimeout, [this] { return wakeups_ > 0; });
            if (!woken) {
                --idle_;
                return;
            }
            --wakeups_;  // the submitter already took us off the idle count
        }
    }

    static constexpr auto kIdleTimeout = std::chrono::seconds(10);
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    size_t idle_ = 0;
    size_t wakeups_ = 0;
};

ElasticPool& pool() {
    static auto* p = new ElasticPool();  // never destroyed: detached threads use it until exit
    return *p;
}

std::atomic<std::uint64_t> task_counter{1};

}  // namespace

// Relaxed order is enough here because ids only need to be unique.
std::uint64_t next_task_id() { return task_counter.fetch_add(1, std::memory_order_relaxed); }

void spawn(std::function<void()> job) { pool().submit(std::move(job)); }

std::string panicked_text(std::uint64_t task_id, const std::optional<std::string>& message) {
    std::string text = "task " + std::to_string(task_id) + " panicked";
    if (message) text += " with message " + debug_quoted(*message);
    return text;
}

}  // namespace nabrisk::runtime
