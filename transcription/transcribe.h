#pragma once
// Transcribing one clip's audio track with whisper-cli, and transcript files.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::transcription {

Result<Json> transcribe_track(AppHandle& app, const std::string& cache_dir, const std::string& path,
                              const std::string& clip_id, std::uint64_t track, double duration,
                              const std::string& model, const std::optional<std::string>& language);

Result<Json> load_transcript(const std::string& cache_dir, const std::string& clip_id, std::uint64_t track);

}  // namespace nabrisk::transcription
