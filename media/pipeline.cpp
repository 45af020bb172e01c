/*
 * Runs run_clip_pipeline for one clip on a blocking runtime thread and answers JSON null on
 * success, or passes the pipeline's error on.
 */
#include "media/pipeline.h"

#include "media/clip_pipeline.h"
#include "shell/runtime.h"

namespace nabrisk::media {

Result<Json> process_clip(AppHandle& app, const std::string& cache_dir, const std::string& path,
                          const std::string& clip_id, double duration, std::uint64_t audio_track_count) {
    // app is captured by reference; the strings and numbers are copied into the task.
    auto done = runtime::run_blocking([&app, cache_dir, path, clip_id, duration, audio_track_count] {
        return run_clip_pipeline(app, cache_dir, path, clip_id, duration, audio_track_count);
    });
    if (!done) return std::move(done).take_error();
    return Json(nullptr);
}

}  // namespace nabrisk::media
