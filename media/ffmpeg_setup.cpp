#include "media/ffmpeg_setup.h"

#include "shell/not_implemented.h"

namespace nabrisk::media {

Result<Json> setup_ffmpeg(AppHandle&) { return not_implemented("setup_ffmpeg"); }

}  // namespace nabrisk::media
