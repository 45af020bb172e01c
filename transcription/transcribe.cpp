/*
 * Runs whisper-cli on one clip track, finishes its output, and reads saved transcripts.
 * transcribe_track checks the installed binary, the model id and the clip id, and requires the
 * model file. It downloads the VAD model when it is missing, then runs run_transcription through
 * runtime::run_blocking. After whisper-cli exits, finish_transcription turns its JSON output into
 * cleaned segments, writes the transcript, deletes the temporary files and emits the final
 * progress event. load_transcript reads the same transcript file name from cache_dir/clip_id and
 * answers null when the file is absent.
 */
#include "transcription/transcribe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "media/clip_id.h"
#include "media/downloader.h"
#include "platform/fs.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "shell/settings.h"
#include "shell/text.h"
#include "transcription/whisper_run.h"
#include "transcription/whisper_tools.h"

namespace nabrisk::transcription {
namespace {

// A clip id must be a plain folder name before any path is formed from it.
Status check_clip_id(const std::string& id) {
    // Paths below are built by joining the id onto cache folders, so only plain ids get that far.
    if (media::is_plain_clip_id(id)) return {};
    return err("invalid clip id: " + debug_quoted(id));
}

// The whole file as UTF-8 text.
Result<std::string> read_text_file(const std::string& path) {
    // open takes a C string, so an embedded NUL would silently shorten the path.
    if (path.find('\0') != std::string::npos) return err("file name contained an unexpected NUL byte");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            int e = errno;
            ::close(fd);
            return err(os_error_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(out)) return err("stream did not contain valid UTF-8");
    return out;
}

// Errors are ignored, so an already missing file is not a failure.
void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace

Result<std::vector<Segment>> finish_transcription(AppHandle& app, const std::string& clip_id, std::uint64_t track,
                                                  const std::string& clip_dir, const std::string& wav_path) {
    // whisper-cli's JSON output lies in clip_dir, under the base name derived from the track.
    std::string output = paths::join(clip_dir, whisper_output_base_name(track) + ".json");
    auto text = read_text_file(output);
    if (!text) return err("no whisper output: " + text.error());
    auto parsed = parse_json(*text);
    if (!parsed) return std::move(parsed).take_error();

    std::vector<Segment> lines = build_lines(*parsed);
    clamp_ends(lines);
    {
        auto wav = open_wav_data(wav_path);  // without audio only the repetition rule applies
        // When the WAV can't be opened, wav is empty and the filter gets a null pointer.
        lines = filter_segments(std::move(lines), wav ? &*wav : nullptr);
    }
    // The WAV is removed even if the transcript write below fails.
    remove_quietly(wav_path);

    if (auto written = write_transcript(paths::join(clip_dir, transcript_file_name(track)), lines); !written)
        return std::move(written).take_error();
    // whisper's output is removed only after the transcript is written, so a failed write leaves
    // it in place.
    remove_quietly(output);
    app.emit("transcribe_progress", transcribe_progress(clip_id, track, 1.0));
    return lines;
}

Result<Json> transcribe_track(AppHandle& app, const std::string& cache_dir, const std::string& path,
                              const std::string& clip_id, std::uint64_t track, double duration,
                              const std::string& model, const std::optional<std::string>& language) {
    auto status = query_whisper_status();
    if (!status) return std::move(status).take_error();
    // A status without a binary is an error here, not a prompt to install.
    if (!status->binary) return err("whisper binary not installed");
    if (auto ok = check_model_id(model); !ok) return std::move(ok).take_error();
    if (auto ok = check_clip_id(clip_id); !ok) return std::move(ok).take_error();

    auto models = models_dir();
    if (!models) return std::move(models).take_error();
    std::string model_path = paths::join(*models, model_file_name(model));
    if (!platform::exists(model_path)) return err("model '" + model + "' not downloaded");

    models = models_dir();
    if (!models) return std::move(models).take_error();
    std::string vad_path = paths::join(*models, kVadModelFileName);
    if (!platform::exists(vad_path)) {
        std::string url = settings::get(settings::Setting::VadRepositoryUrl) + "/resolve/main/" +
                          std::string(kVadModelFileName);
        if (auto fetched = media::download_with_progress(app, url, vad_path, "vad-model"); !fetched)
            return std::move(fetched).take_error();
    }

    WhisperRun run{cache_dir, path, clip_id, track, duration, language, *status->binary, model_path, vad_path};
    // The transcription blocks for the whole run. The lambda captures app and run by reference,
    // and any error is passed on unchanged.
    auto segments = runtime::run_blocking([&app, &run] { return run_transcription(app, run); });
    if (!segments) return std::move(segments).take_error();
    return segments_to_json(*segments);
}

Result<Json> load_transcript(const std::string& cache_dir, const std::string& clip_id, std::uint64_t track) {
    if (auto ok = check_clip_id(clip_id); !ok) return std::move(ok).take_error();
    std::string file = paths::join(paths::join(cache_dir, clip_id), transcript_file_name(track));
    // A missing transcript is answered as null rather than as an error.
    if (!platform::exists(file)) return Json(nullptr);
    auto text = read_text_file(file);
    if (!text) return std::move(text).take_error();
    return parse_json(*text);
}

}  // namespace nabrisk::transcription
