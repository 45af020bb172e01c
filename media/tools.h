#pragma once
// Finding ffmpeg and ffprobe, and ffmpeg's status.
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::media {

Result<Json> ffmpeg_status();

}  // namespace nabrisk::media
