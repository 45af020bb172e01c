#pragma once
// The per-clip pipeline: per-track Opus audio, peaks and thumbnail sheets.
#include <cstdint>
#include <string>

#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::media {

Result<Json> process_clip(AppHandle& app, const std::string& cache_dir, const std::string& path,
                          const std::string& clip_id, double duration, std::uint64_t audio_track_count);

}  // namespace nabrisk::media
