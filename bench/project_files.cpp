// Saves and loads a large project (300 clips, 20,000 notes) and a typical
// one (20 clips, 500 notes) through the command bodies and prints the times. save_project runs on the UI thread
// after every note edit, so its time is what the user feels.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "shell/project_files.h"
#include "tests/sample_project.h"

using namespace nabrisk;

namespace {

struct Stats {
    double min_ms, median_ms, max_ms;
};

template <class F>
Stats time_runs(int runs, F&& body) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // With an even number of runs the upper middle value is taken: for 20 runs, ms[10].
    return {ms.front(), ms[ms.size() / 2], ms.back()};
}

void print(const char* what, const Stats& s) {
    std::printf("%-34s min %8.2f ms   median %8.2f ms   max %8.2f ms\n", what, s.min_ms, s.median_ms, s.max_ms);
}

}  // namespace

int main(int argc, char** argv) {
    // At least one run, so ms is never empty; a non-numeric argument becomes 0 and is raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // mkdtemp rewrites the XXXXXX in place through the string's writable buffer.
    std::string folder = platform::temp_dir() + "/nabrisk-bench-XXXXXX";
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = folder + "/bench.nbproj";

    bool failed = false;
    for (const auto& [clips, notes] : {std::pair{300, 20000}, std::pair{20, 500}}) {
        const Json project = test::sample_project(clips, notes);
        // Times only the JSON formatting, so save minus format approximates the file writing.
        const Stats format = time_runs(runs, [&] { (void)to_pretty_json(project); });
        const Stats save = time_runs(runs, [&] {
            auto r = save_project(path, project);
            // The comma operator sets the flag and prints in one statement.
            if (!r.ok()) failed = true, std::fprintf(stderr, "save_project: %s\n", r.error().c_str());
        });
        // The size left by the last save of this project size.
        const auto bytes = std::filesystem::file_size(path);
        const Stats load = time_runs(runs, [&] {
            auto r = load_project(path);
            if (!r.ok()) failed = true, std::fprintf(stderr, "load_project: %s\n", r.error().c_str());
        });
        std::printf("project: %d clips, %d notes, %.2f MiB on disk, %d runs each\n", clips, notes,
                    bytes / 1048576.0, runs);
        print("save_project (whole body)", save);
        print("  of which the JSON text", format);
        print("load_project (whole body)", load);
    }

    std::error_code ec;
    // The error_code overload keeps a cleanup failure from throwing.
    std::filesystem::remove_all(folder, ec);
    return failed ? 1 : 0;
}
