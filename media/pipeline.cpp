#include "media/pipeline.h"

#include "shell/not_implemented.h"

namespace nabrisk::media {

Result<Json> process_clip(AppHandle&, const std::string&, const std::string&, const std::string&, double,
                          std::uint64_t) {
    return not_implemented("process_clip");
}

}  // namespace nabrisk::media
