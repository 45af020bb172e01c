#include "transcription/vc_redist.h"

#include "shell/not_implemented.h"

namespace nabrisk::transcription {

Result<Json> install_vc_redist(AppHandle&) { return not_implemented("install_vc_redist"); }

}  // namespace nabrisk::transcription
