/*
 * Wraps the ffmpeg status check and its JSON form as a Result.
 */
#include "media/tools.h"

#include "media/tool_resolution.h"

namespace nabrisk::media {

Result<Json> ffmpeg_status() { return serialize_ffmpeg_status(check_ffmpeg_status()); }

}  // namespace nabrisk::media
