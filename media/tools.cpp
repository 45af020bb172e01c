#include "media/tools.h"

#include "shell/not_implemented.h"

namespace nabrisk::media {

Result<Json> ffmpeg_status() { return not_implemented("ffmpeg_status"); }

}  // namespace nabrisk::media
