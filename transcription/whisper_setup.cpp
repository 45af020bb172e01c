#include "transcription/whisper_setup.h"

#include "shell/not_implemented.h"

namespace nabrisk::transcription {

Result<Json> setup_whisper_binary(AppHandle&) { return not_implemented("setup_whisper_binary"); }

}  // namespace nabrisk::transcription
