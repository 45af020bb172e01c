#pragma once
// Probing a video with ffprobe, and the clip id.
#include <string>

#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::media {

Result<Json> probe_video(AppHandle& app, const std::string& path);

}  // namespace nabrisk::media
