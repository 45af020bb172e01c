#pragma once
// The Visual C++ runtime installer.
#include <string>

#include "media/downloader.h"
#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::transcription {

Result<Json> install_vc_redist(AppHandle& app);

// "couldn't launch the VC++ installer: {}" for a failed launch.
Status vc_launch_error(const Status& opened);

// The corruption message, ending with the installer address.
std::string vc_corrupted_message();
std::string vc_corrupted_message(const std::string& url);

// The command's work in `folder` with the address and options given.
Result<Json> install_vc_redist_in(AppHandle& app, const std::string& folder, const std::string& url,
                                  const media::DownloadOptions& options);

}  // namespace nabrisk::transcription
