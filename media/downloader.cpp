#include "media/downloader.h"

#include "shell/not_implemented.h"

namespace nabrisk::media {

Status download_with_progress(AppHandle&, const std::string&, const std::string&, const std::string&) {
    return not_implemented("download_with_progress");
}

}  // namespace nabrisk::media
