/*
 * Collects jobs from any thread in one mutex-guarded FIFO and runs them on GLib's default main
 * context. post_to_main appends a job and asks GLib to run drain only when no drain is already
 * pending, which the scheduled flag tracks. drain pops and runs one job at a time with the lock
 * released. It clears the flag under the same lock only when it finds the queue empty, so a job
 * posted at any moment is either seen by the running drain or triggers a new one.
 */
#include "platform/gtk/main_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace nabrisk::app {
namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    // Set by the post that schedules drain and cleared only by drain on an empty queue, so at most
    // one drain is pending at a time.
    bool scheduled = false;
};

Queue& queue() {
    static Queue* q = new Queue;  // never destroyed: worker threads may post until the process ends
    return *q;
}

gboolean drain(gpointer) {
    Queue& q = queue();
    while (true) {
        std::function<void()> job;
        {
            std::lock_guard lock(q.mutex);
            if (q.jobs.empty()) {
                q.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        // Runs outside the lock, so a job may itself call post_to_main without deadlocking; jobs
        // it posts are picked up by this same loop because scheduled is still true.
        job();
    }
}

}  // namespace

void post_to_main(std::function<void()> job) {
    Queue& q = queue();
    bool schedule = false;
    {
        std::lock_guard lock(q.mutex);
        q.jobs.push_back(std::move(job));
        schedule = !q.scheduled;
        q.scheduled = true;
    }
    // Invoked after the lock is released, since GLib may call drain at once on the thread that
    // owns the default context, and drain takes the same mutex.
    if (schedule) g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace nabrisk::app
