/*
 * Benchmark helpers: steady-clock timing, running a command that ends the whole process on any
 * failure, generating a test clip with ffmpeg once per path, an AppHandle that only counts events,
 * and summing CPU time from an rusage. make_clip depends on run_or_die, so a failed generation
 * stops the benchmark rather than carrying on with a missing clip.
 */
#pragma once
// Small helpers shared by the media benchmarks.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "shell/app_handle.h"

namespace nabrisk::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void run_or_die(const std::vector<std::string>& args) {
    platform::Command cmd{args.front(), {args.begin() + 1, args.end()}};
    cmd.err = platform::Stdio::Pipe;
    auto out = platform::run(cmd);
    if (!out || !out->status.success()) {
        // When the command could not be started, there is no captured stderr, so the spawn error
        // text is printed instead.
        std::fprintf(stderr, "failed: %s %s\n", args.front().c_str(), out ? out->err.c_str() : out.error().c_str());
        std::exit(1);
    }
}

// Generates a clip with `tracks` audio streams unless it exists already.
inline void make_clip(const std::string& path, int seconds, const std::string& size, int tracks) {
    // An existing file is trusted as finished, which is why the clip is only renamed into place
    // after ffmpeg succeeds.
    if (std::filesystem::exists(path)) return;
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args{"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=s=" + size + ":r=25:d=" + d};
    for (int t = 0; t < tracks; ++t) {
        // Each audio input gets its own tone, a multiple of 220 Hz: with four tracks that is 220,
        // 440, 660 and 880 Hz.
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=" + std::to_string(220 * (t + 1)) + ":d=" + d});
    }
    // The bound is inclusive: input 0 is the video and inputs 1..tracks are the tones, so four
    // tracks give five -map options.
    for (int t = 0; t <= tracks; ++t) args.insert(args.end(), {"-map", std::to_string(t)});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2", path + ".tmp.mkv"});
    auto start = std::chrono::steady_clock::now();
    run_or_die(args);
    // An interrupted run leaves only the .tmp.mkv file, which the existence check above ignores.
    std::filesystem::rename(path + ".tmp.mkv", path);
    std::printf("generated %s in %.1f s\n", path.c_str(), seconds_since(start));
}

// Counts events; sends nothing anywhere.
class CountingHandle : public AppHandle {
public:
    void emit(std::string_view, const Json&) override { ++events; }
    Status open_with_default(const std::string&) override { return {}; }
    // Atomic so that it can be incremented from more than one thread and read with load() at the
    // end.
    std::atomic<long> events{0};
};

// Adds user and system time; the microsecond sum may exceed one million, which the division still
// handles correctly.
inline double cpu_seconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace nabrisk::bench
