#include "transcription/transcribe.h"

#include "shell/not_implemented.h"

namespace nabrisk::transcription {

Result<Json> transcribe_track(AppHandle&, const std::string&, const std::string&, const std::string&, std::uint64_t,
                              double, const std::string&, const std::optional<std::string>&) {
    return not_implemented("transcribe_track");
}

Result<Json> load_transcript(const std::string&, const std::string&, std::uint64_t) {
    return not_implemented("load_transcript");
}

}  // namespace nabrisk::transcription
