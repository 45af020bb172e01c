#pragma once
// Whole-file replacement that never leaves a half-written file behind.
#include <string>
#include <string_view>

#include "shell/result.h"

namespace nabrisk::platform {

// Writes `bytes` to `path` so that the file holds either its old content or
// all of the new one, whatever happens during the write (a crash, a kill, a
// full disk): the bytes go to a hidden temporary file beside the target,
// are flushed to disk and then renamed over it.
//
// Callers see the behaviour of a plain create-or-truncate write:
// - the same error texts ("No such file or directory (os error 2)" for a
//   missing folder, "Is a directory (os error 21)", "Permission denied
//   (os error 13)" for a file that may not be written, ...); no folder is
//   created;
// - an existing file keeps its permission bits and its owner; a new file
//   gets 0666 minus the umask;
// - a symbolic link at `path` stays; the file it names is replaced;
// - something that is not a regular file (a device, a pipe) is written in
//   place, as is a file whose folder does not let us create the temporary
//   file next to it, someone else's file whose owner we cannot keep and
//   a file that cannot be replaced (a bind-mounted file);
// - no temporary file is left behind after a failure.
// A path holding a NUL byte is refused.
Status write_file_atomic(const std::string& path, std::string_view bytes);

}  // namespace nabrisk::platform
