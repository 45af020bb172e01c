#pragma once
// whisper-cli's status and the speech models.
#include <string>

#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::transcription {

Result<Json> whisper_status();
Result<Json> download_model(AppHandle& app, const std::string& model);

// The model file's path once it is present: answered at once when it
// exists, otherwise downloaded with download_progress events of kind "model".
Result<std::string> download_model_file(AppHandle& app, const std::string& model);

}  // namespace nabrisk::transcription
