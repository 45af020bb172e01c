/*
 * Runs ffmpeg as a child that writes progress to standard output, turns its out_time_us lines into
 * pipeline_progress events, and collects standard error for the failure message. LineReader
 * reassembles lines across chunk boundaries. The lambda in run_ffmpeg_with_progress maps each line
 * through progress_of_line and emit_pipeline_progress. drain reads both pipes, and wait then
 * collects the exit status. The WAV helpers build one argument list and send it through the same
 * runner.
 */
#include "media/ffmpeg_runner.h"

#include "media/tool_resolution.h"
#include "platform/process.h"
#include "shell/paths.h"
#include "shell/text.h"

namespace nabrisk::media {
namespace {

// The key includes '=', so the value starts right after its size.
constexpr std::string_view kOutTimeKey = "out_time_us=";

// Splits standard output into lines (LF, an optional CR before it removed)
// and stops at the first line that is not valid UTF-8.
class LineReader {
public:
    // Example: chunks "out_time_us=5\r" and "\nprogress=" make pending_ hold the first chunk. The
    // LF at offset 0 of the second chunk then completes the line, its CR is dropped, the line is
    // emitted, and "progress=" waits for a later LF.
    template <class OnLine>
    bool feed(std::string_view chunk, OnLine&& on_line) {
        size_t start = 0;
        for (;;) {
            size_t lf = chunk.find('\n', start);
            if (lf == std::string_view::npos) break;
            pending_.append(chunk.substr(start, lf - start));
            start = lf + 1;
            // The CR is checked after the append, so a CR that ended the previous chunk is removed
            // as well.
            if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
            bool go_on = emit(on_line);
            pending_.clear();
            if (!go_on) return false;
        }
        pending_.append(chunk.substr(start));
        return true;
    }

    // Emits a last line that had no LF, unless invalid UTF-8 or a read error stopped the reader.
    template <class OnLine>
    void finish(OnLine&& on_line) {
        if (!pending_.empty() && !stopped_) emit(on_line);
        pending_.clear();
    }

    void stop() { stopped_ = true; }

private:
    template <class OnLine>
    bool emit(OnLine&& on_line) {
        if (!is_valid_utf8(pending_)) {
            stopped_ = true;
            return false;
        }
        on_line(std::string_view(pending_));
        return true;
    }

    std::string pending_;
    bool stopped_ = false;
};

}  // namespace

Json serialize_pipeline_progress(const PipelineProgress& p) {
    Json out = Json::object();
    out["clip_id"] = p.clip_id;
    out["stage"] = p.stage;
    out["track"] = p.track;
    out["progress"] = p.progress;
    return out;
}

// A failed emission is dropped.
void emit_pipeline_progress(AppHandle& app, const std::string& clip_id, const std::string& stage,
                            std::int32_t track, double progress) {
    try {
        app.emit("pipeline_progress", serialize_pipeline_progress({clip_id, stage, track, progress}));
    } catch (...) {
        // A failed emission never fails the work that sent it.
    }
}

// "-v error" limits standard error to error messages, so errtext holds only those. "-progress
// pipe:1" writes key=value progress lines to standard output.
const std::vector<std::string>& runner_head_args() {
    static const std::vector<std::string> head{"-y", "-v", "error", "-nostats", "-progress", "pipe:1"};
    return head;
}

// Example: "out_time_us=1500000" with duration 3 gives 1.5 s / 3 = 0.5. A time past the duration
// is capped at 1. The !(duration > 0) test also rejects NaN.
std::optional<double> progress_of_line(std::string_view line, double duration) {
    if (!line.starts_with(kOutTimeKey)) return std::nullopt;
    auto value = parse_decimal_float(trim_ascii(line.substr(kOutTimeKey.size())));
    if (!value || !(duration > 0)) return std::nullopt;
    double p = (*value / 1'000'000.0) / duration;
    return p < 1 ? p : 1.0;
}

Status run_ffmpeg_with_progress(AppHandle& app, const std::vector<std::string>& args, double duration,
                                const std::string& clip_id, const std::string& stage, std::int32_t track) {
    // The tool path is resolved on every call.
    platform::Command cmd{resolve_tool("ffmpeg"), runner_head_args()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.in = platform::Stdio::Null;  // a GUI app's child must not read the terminal
    cmd.out = platform::Stdio::Pipe;
    cmd.err = platform::Stdio::Pipe;
    auto child = platform::Child::spawn(cmd);
    if (!child) return err("failed to run ffmpeg: " + child.error());

    auto on_line = [&](std::string_view line) {
        if (auto p = progress_of_line(line, duration)) emit_pipeline_progress(app, clip_id, stage, track, *p);
    };
    LineReader lines;
    std::string errtext;
    // Standard error is read in the same poll loop as the progress, so
    // neither pipe can fill up while the other is read.
    auto errors = child->drain([&](std::string_view chunk) { return lines.feed(chunk, on_line); },
                               [&](std::string_view chunk) {
                                   errtext.append(chunk);
                                   return true;
                               });
    // After a read error on standard output, the partial last line is not reported.
    if (errors.out_errno) lines.stop();
    lines.finish(on_line);
    if (errors.err_errno) return err(os_error_text(errors.err_errno));
    auto status = child->wait();
    if (!status) return std::move(status).take_error();
    if (!status->success()) return err("ffmpeg failed: " + utf8_lossy(errtext));
    // Sent even when no progress line was readable, so the stage always ends at 1.
    emit_pipeline_progress(app, clip_id, stage, track, 1.0);
    return {};
}

// "0:a:N" picks the N-th audio stream of the first input, counting from 0.
std::vector<std::string> wav_16k_args(const std::string& video, std::uint64_t track, const std::string& wav_path) {
    return {"-i", video, "-map", "0:a:" + std::to_string(track), "-vn", "-ac", "1", "-ar", "16000",
            "-c:a", "pcm_s16le", wav_path};
}

// The track number is narrowed to int32 for the progress event only.
Result<std::string> extract_wav_16k(AppHandle& app, const std::string& video, std::uint64_t track,
                                    const std::string& folder, double duration, const std::string& clip_id) {
    std::string wav = paths::join(folder, "track_" + std::to_string(track) + ".wav");
    auto ran = run_ffmpeg_with_progress(app, wav_16k_args(video, track, wav), duration, clip_id, "wav",
                                        static_cast<std::int32_t>(track));
    if (!ran) return std::move(ran).take_error();
    return wav;
}

}  // namespace nabrisk::media
