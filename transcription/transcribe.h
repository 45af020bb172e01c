#pragma once
// Transcribing one clip's audio track with whisper-cli, and transcript files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"
#include "transcription/segment_cleaning.h"

namespace nabrisk::transcription {

Result<Json> transcribe_track(AppHandle& app, const std::string& cache_dir, const std::string& path,
                              const std::string& clip_id, std::uint64_t track, double duration,
                              const std::string& model, const std::optional<std::string>& language);

Result<Json> load_transcript(const std::string& cache_dir, const std::string& clip_id, std::uint64_t track);

// What one run needs; the paths are checked and formed by transcribe_track.
struct WhisperRun {
    std::string cache_dir;
    std::string video_path;
    std::string clip_id;
    std::uint64_t track = 0;
    double duration = 0;
    std::optional<std::string> language;
    std::string whisper_path;
    std::string model_path;
    std::string vad_model_path;
};

// Extracts the track as 16 kHz audio, runs whisper-cli on it and writes the
// transcript file; blocks for the whole run.
Result<std::vector<Segment>> run_transcription(AppHandle& app, const WhisperRun& run);

// After whisper-cli exited with code 0: reads its output, cleans the lines,
// writes transcript_<n>.json, removes the temporary files and sends the
// final progress event.
Result<std::vector<Segment>> finish_transcription(AppHandle& app, const std::string& clip_id, std::uint64_t track,
                                                  const std::string& clip_dir, const std::string& wav_path);

}  // namespace nabrisk::transcription
