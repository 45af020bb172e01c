#pragma once
// Installing whisper-cli from the latest release.
#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::transcription {

Result<Json> setup_whisper_binary(AppHandle& app);

}  // namespace nabrisk::transcription
