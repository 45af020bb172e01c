#pragma once
// The Visual C++ runtime installer.
#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::transcription {

Result<Json> install_vc_redist(AppHandle& app);

}  // namespace nabrisk::transcription
