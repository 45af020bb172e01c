#include "transcription/transcribe.h"

#include <unistd.h>

#include "media/ffmpeg_runner.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/paths.h"
#include "shell/settings.h"
#include "transcription/whisper_run.h"
#include "transcription/whisper_tools.h"

namespace nabrisk::transcription {

Result<std::vector<Segment>> run_transcription(AppHandle& app, const WhisperRun& run) {
    std::string clip_dir = paths::join(run.cache_dir, run.clip_id);
    if (auto made = platform::create_dir_all(clip_dir); !made) return std::move(made).take_error();

    auto wav = media::extract_wav_16k(app, run.video_path, run.track, clip_dir, run.duration, run.clip_id);
    if (!wav) return std::move(wav).take_error();

    // whisper-cli can exit with 0 without writing its output (an undecodable
    // WAV, a bad flag), so an output left by an earlier run would be taken
    // for this run's.
    std::string output_base = paths::join(clip_dir, whisper_output_base_name(run.track));
    ::unlink((output_base + ".json").c_str());

    platform::Command command{run.whisper_path, whisper_arguments(run.model_path, *wav, output_base, run.language,
                                                                  run.vad_model_path)};
    command.in = platform::Stdio::Null;
    command.out = platform::Stdio::Null;
    command.err = platform::Stdio::Pipe;
    auto child = platform::Child::spawn(command);
    if (!child) return err("failed to run whisper: " + child.error());

    Tail tail;
    StderrLines lines([&](std::string_view line) {
        tail.push(line);
        if (auto progress = parse_progress(line))
            app.emit("transcribe_progress", transcribe_progress(run.clip_id, run.track, *progress));
    });
    // Once the reading stops (a line that is not UTF-8) the rest is still
    // drained, so whisper-cli never blocks on or dies from a closed pipe.
    auto errors = child->drain({}, [&](std::string_view chunk) {
        lines.feed(chunk);
        return true;
    });
    if (errors.err_errno == 0) lines.finish();

    auto status = child->wait();
    if (!status) return std::move(status).take_error();
    if (!status->success()) {
        ::unlink(wav->c_str());
        return err(whisper_failure_text(status->code, tail, vc_runtime_installed(),
                                        settings::get(settings::Setting::VcRedistUrl)));
    }
    return finish_transcription(app, run.clip_id, run.track, clip_dir, *wav);
}

}  // namespace nabrisk::transcription
