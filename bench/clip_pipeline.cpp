// process_clip on an empty cache against the same ffmpeg command lines run
// back to back from a shell script, and the peaks step's own CPU time
// against its ffmpeg run's.
//
// bench_clip_pipeline [WORK_DIR] [ROUNDS]   (the generated clip is kept in
// WORK_DIR and reused by later runs)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>

#include "bench/bench_support.h"
#include "media/clip_pipeline.h"
#include "media/ffmpeg_runner.h"
#include "shell/paths.h"

using namespace nabrisk;
namespace fs = std::filesystem;

namespace {

// Ten minutes with four audio tracks; the same values drive clip generation, the script and the
// pipeline call.
constexpr int kSeconds = 600;
constexpr int kTracks = 4;

std::string quote(const std::string& s) {
    std::string out = "'";
    // A single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s' for /bin/sh.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every argument is quoted; the redirect is appended unquoted so the shell still interprets it.
std::string line(const std::vector<std::string>& args, const std::string& redirect = "") {
    std::string out = "/usr/bin/ffmpeg";
    for (const auto& a : args) out += " " + quote(a);
    return out + redirect + "\n";
}

// The command lines process_clip runs for an empty cache, as a script.
std::string script_for(const std::string& clip, const std::string& folder) {
    // Each script command starts with the same leading arguments that the runner uses, so both
    // sides run identical ffmpeg command lines.
    const auto& head = media::runner_head_args();
    std::string s = "set -e\n";
    for (int n = 0; n < kTracks; ++n) {
        std::vector<std::string> a(head);
        a.insert(a.end(), {"-i", clip, "-map", "0:a:" + std::to_string(n), "-vn", "-ac", "2", "-c:a", "libopus",
                           "-b:a", "96k", folder + "/track_" + std::to_string(n) + ".ogg"});
        // The opus step writes straight to its final name here, with no temporary file or rename.
        s += line(a, " > /dev/null");
        // These are the same arguments compute_peaks passes, but the script saves the decoded
        // samples themselves, so it pays for the decode without the peaks loop.
        s += line({"-v", "error", "-i", clip, "-map", "0:a:" + std::to_string(n), "-ac", "1", "-ar", "4000", "-f",
                   "s16le", "pipe:1"},
                  " > " + quote(folder + "/track_" + std::to_string(n) + ".peaks"));
    }
    // For 600 s, 600/400 = 1.5 s is raised to the 2 s minimum, giving 300 thumbnails on
    // (300+63)/64 = 5 sheets.
    auto info = media::thumb_info_for(kSeconds);
    std::vector<std::string> t(head);
    t.insert(t.end(), {"-i", clip, "-vf", media::thumbnail_filter(info.interval), "-q:v", "6",
                       folder + "/thumbs_%03d.jpg"});
    s += line(t, " > /dev/null");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each round's result appear as soon as it is printed, even when output
    // is piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string work = argc > 1 ? argv[1] : "/tmp/nabrisk-bench-clip";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    fs::create_directories(work);
    const std::string clip = work + "/ten-minutes-720p.mkv";
    bench::make_clip(clip, kSeconds, "1280x720", kTracks);
    const std::string script = work + "/same-commands.sh";

    // Seeded high so that the first round's times always replace them.
    double best_pipeline = 1e9, best_script = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const std::string a = work + "/cache-pipeline", b = work + "/cache-script";
        // Both caches are emptied each round; otherwise the pipeline would skip files already
        // present and finish almost instantly.
        fs::remove_all(a);
        fs::remove_all(b);
        // The script writes into cache-script/clip, mirroring the pipeline's folder for the clip
        // id "clip".
        fs::create_directories(b + "/clip");
        {
            // The temporary stream is closed, and so flushed, before /bin/sh reads the script.
            std::ofstream(script) << script_for(clip, b + "/clip");
        }
        auto start = std::chrono::steady_clock::now();
        // With set -e, the first failing ffmpeg makes the script exit non-zero, and run_or_die
        // then ends the benchmark.
        bench::run_or_die({"/bin/sh", script});
        double t_script = bench::seconds_since(start);

        bench::CountingHandle app;
        start = std::chrono::steady_clock::now();
        auto done = media::run_clip_pipeline(app, a, clip, "clip", kSeconds, kTracks);
        double t_pipeline = bench::seconds_since(start);
        if (!done) {
            std::fprintf(stderr, "pipeline failed: %s\n", done.error().c_str());
            return 1;
        }
        std::printf("round %d: script %.2f s, process_clip %.2f s (%ld events), ratio %.3f\n", r + 1, t_script,
                    t_pipeline, app.events.load(), t_pipeline / t_script);
        // Only the best round of each side is kept, which damps noise from other load on the
        // machine.
        best_script = std::min(best_script, t_script);
        best_pipeline = std::min(best_pipeline, t_pipeline);
    }
    std::printf("best: script %.2f s, process_clip %.2f s, ratio %.3f (target <= 1.05)\n", best_script,
                best_pipeline, best_pipeline / best_script);

    // The peaks step alone: this thread's CPU time against ffmpeg's.
    bench::CountingHandle app;
    const std::string peaks = work + "/cache-pipeline/clip/bench.peaks";
    rusage self0, self1, kids0, kids1;
    // RUSAGE_THREAD covers only this thread, which reads the pipe. RUSAGE_CHILDREN counts ffmpeg
    // once compute_peaks has waited for it.
    getrusage(RUSAGE_THREAD, &self0);
    getrusage(RUSAGE_CHILDREN, &kids0);
    auto wall = std::chrono::steady_clock::now();
    auto made = media::compute_peaks(app, clip, 0, peaks, kSeconds, "clip");
    double t_wall = bench::seconds_since(wall);
    getrusage(RUSAGE_THREAD, &self1);
    getrusage(RUSAGE_CHILDREN, &kids1);
    if (!made) {
        std::fprintf(stderr, "peaks failed: %s\n", made.error().c_str());
        return 1;
    }
    // Of the peaks step's CPU, this thread's share is the loop and pipe reads, and the children's
    // delta is the decode.
    double own = bench::cpu_seconds(self1) - bench::cpu_seconds(self0);
    double ffmpeg = bench::cpu_seconds(kids1) - bench::cpu_seconds(kids0);
    std::printf("peaks of track 0: wall %.2f s, own CPU %.4f s, ffmpeg CPU %.2f s, share %.2f %% (target < 2 %%), %ju bytes\n",
                t_wall, own, ffmpeg, 100.0 * own / ffmpeg, static_cast<uintmax_t>(fs::file_size(peaks)));

    // The inner loop alone, on 10 minutes of samples already in memory.
    std::string samples(static_cast<size_t>(kSeconds) * 4000 * 2, '\0');
    // Filled with a varying pattern so that blocks have differing minima and maxima.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>((i * 2654435761u) >> 13);
    auto loop = std::chrono::steady_clock::now();
    size_t total = 0;
    // Averaged over 20 calls; the total is divided the same way, giving the output size of one
    // call.
    for (int i = 0; i < 20; ++i) total += media::peaks_of_samples(samples).size();
    double t_loop = bench::seconds_since(loop) / 20;
    std::printf("peaks inner loop: %.2f ms per 10 minutes of samples (%zu bytes out)\n", t_loop * 1000, total / 20);
    return 0;
}
