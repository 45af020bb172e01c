#include "media/probe.h"

#include "shell/not_implemented.h"

namespace nabrisk::media {

Result<Json> probe_video(AppHandle&, const std::string&) { return not_implemented("probe_video"); }

}  // namespace nabrisk::media
