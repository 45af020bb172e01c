/*
 * Writes a byte string to a descriptor in a loop, moving past what each write() took, retrying
 * EINTR and turning other errors into the operating system's text.
 */
#include "platform/file_io.h"

#include <unistd.h>

#include <cerrno>

#include "shell/text.h"

namespace nabrisk::platform {

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace nabrisk::platform
