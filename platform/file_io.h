#pragma once
// Plain descriptor writes with the error texts the page sees.
#include <string_view>

#include "shell/result.h"

namespace nabrisk::platform {

// Writes every byte (retrying short writes and EINTR); an error gives the
// operating system's text.
Status write_all(int fd, std::string_view bytes);

}  // namespace nabrisk::platform
