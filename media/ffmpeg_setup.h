#pragma once
// Downloading and unpacking the managed ffmpeg build.
#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::media {

Result<Json> setup_ffmpeg(AppHandle& app);

}  // namespace nabrisk::media
