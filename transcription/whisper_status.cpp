#include "transcription/whisper_status.h"

#include "shell/not_implemented.h"

namespace nabrisk::transcription {

Result<Json> whisper_status() { return not_implemented("whisper_status"); }
Result<Json> download_model(AppHandle&, const std::string&) { return not_implemented("download_model"); }

}  // namespace nabrisk::transcription
