#include "shell/not_implemented.h"
#include "transcription/transcribe.h"

namespace nabrisk::transcription {

Result<std::vector<Segment>> run_transcription(AppHandle&, const WhisperRun&) {
    return not_implemented("run_transcription");
}

}  // namespace nabrisk::transcription
