#pragma once
// The shared downloader: one URL into one file, with download_progress
// events.
#include <string>

#include "shell/app_handle.h"
#include "shell/result.h"

namespace nabrisk::media {

Status download_with_progress(AppHandle& app, const std::string& url, const std::string& dest,
                              const std::string& kind);

}  // namespace nabrisk::media
