#pragma once
// The ffmpeg runner: every ffmpeg run whose progress the page sees goes
// through run_ffmpeg_with_progress, which turns ffmpeg's "-progress" lines
// into `pipeline_progress` events. Also the 16 kHz mono WAV extraction that
// transcription uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::media {

struct PipelineProgress {
    std::string clip_id;
    std::string stage;  // "audio", "peaks", "thumbnails", "done", "wav"
    std::int32_t track = -1;
    double progress = 0;
};

Json serialize_pipeline_progress(const PipelineProgress& p);

// Sends `pipeline_progress`; a failed emission is ignored.
void emit_pipeline_progress(AppHandle& app, const std::string& clip_id, const std::string& stage,
                            std::int32_t track, double progress);

// "-y -v error -nostats -progress pipe:1", put before the caller's arguments.
const std::vector<std::string>& runner_head_args();

// The fraction one progress line reports, or none when the line sends no
// event (another key, an unreadable value, or a duration that is not > 0).
std::optional<double> progress_of_line(std::string_view line, double duration);

// Runs ffmpeg (resolved afresh) with the head and `args`, sending a progress
// event per readable out_time_us line and one with 1 on success. Fails with
// "failed to run ffmpeg: …", "ffmpeg failed: <its whole standard error>" or
// an OS error text.
Status run_ffmpeg_with_progress(AppHandle& app, const std::vector<std::string>& args, double duration,
                                const std::string& clip_id, const std::string& stage, std::int32_t track);

// The twelve arguments that write audio stream `track` of `video` as 16 kHz
// mono 16-bit PCM into `wav_path`.
std::vector<std::string> wav_16k_args(const std::string& video, std::uint64_t track, const std::string& wav_path);

// Writes `folder`/track_<n>.wav (replacing it) through the runner with stage
// "wav" and answers its path. A partial file left by a failed run stays.
Result<std::string> extract_wav_16k(AppHandle& app, const std::string& video, std::uint64_t track,
                                    const std::string& folder, double duration, const std::string& clip_id);

}  // namespace nabrisk::media
