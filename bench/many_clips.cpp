// Twenty process_clip calls at once through the dispatcher: all must answer
// without error; reports wall time and the peak thread and descriptor
// counts of this process.
//
// bench_many_clips [WORK_DIR] [CLIPS]
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/bench_support.h"
#include "shell/command_handler.h"

using namespace nabrisk;
namespace fs = std::filesystem;

namespace {

// atoi skips the whitespace after "Threads:"; -1 means the line was not found.
int count_threads() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

int count_fds() {
    int n = 0;
    // The count includes the descriptor the iterator itself holds open while reading the
    // directory.
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string work = argc > 1 ? argv[1] : "/tmp/nabrisk-bench-many";
    const int clips = argc > 2 ? std::atoi(argv[2]) : 20;
    fs::create_directories(work);
    const std::string clip = work + "/clip-30s.mkv";
    bench::make_clip(clip, 30, "640x360", 2);
    const std::string cache = work + "/cache";
    // An empty cache makes every call do the full work.
    fs::remove_all(cache);

    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const int threads_before = count_threads(), fds_before = count_fds();

    auto app = std::make_shared<bench::CountingHandle>();
    std::mutex m;
    std::condition_variable cv;
    int answered = 0, failed = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < clips; ++i) {
        // A distinct clip id per call gives each its own folder, so the per-folder locks never
        // make calls wait on each other.
        Json args = {{"cacheDir", cache}, {"path", clip}, {"clipId", "clip" + std::to_string(i)},
                     {"duration", 30.0}, {"audioTrackCount", 2u}};
        // The callback captures locals by reference; this is sound because main does not leave the
        // loop below until all calls have answered.
        dispatch(app, CommandCall{"process_clip", args, false}, [&](Result<Json> r) {
            std::lock_guard lock(m);
            if (!r) {
                ++failed;
                std::fprintf(stderr, "failed: %s\n", r.error().c_str());
            }
            ++answered;
            cv.notify_all();
        });
    }
    int peak_threads = 0, peak_fds = 0;
    for (;;) {
        {
            std::unique_lock lock(m);
            // Returns true once every call has answered; otherwise it times out every 20 ms so
            // that the counts can be sampled.
            if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return answered == clips; })) break;
        }
        // Sampled outside the lock so that callbacks are never held up by reading /proc.
        peak_threads = std::max(peak_threads, count_threads());
        peak_fds = std::max(peak_fds, count_fds());
    }
    double wall = bench::seconds_since(start);
    std::printf("%d clips at once: %d answered, %d failed, wall %.2f s, %ld events\n", clips, answered, failed, wall,
                app->events.load());
    std::printf("threads: %d before, peak %d; descriptors: %d before, peak %d (limit %ju)\n", threads_before,
                peak_threads, fds_before, peak_fds, static_cast<uintmax_t>(files.rlim_cur));
    // The exit code reflects only failures; counts and times are informational.
    return failed == 0 ? 0 : 1;
}
