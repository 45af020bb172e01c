/*
 * Runs probe_media through run_blocking and serializes its result, passing any error on; the
 * AppHandle is unused.
 */
#include "media/probe.h"

#include "media/probe_media.h"
#include "shell/runtime.h"

namespace nabrisk::media {

Result<Json> probe_video(AppHandle&, const std::string& path) {
    auto result = runtime::run_blocking([path] { return probe_media(path); });
    if (!result) return std::move(result).take_error();
    return serialize_probe_result(*result);
}

}  // namespace nabrisk::media
