#pragma once
// File-system steps with the error texts the page sees.
#include <string>

#include "shell/result.h"

namespace nabrisk::platform {

// Creates the folder and every missing parent; an existing folder is fine,
// an existing file of that name is an error ("File exists (os error 17)").
Status create_dir_all(const std::string& path);

// Whether the path's metadata can be read (links followed; folders count).
bool exists(const std::string& path);

bool is_dir(const std::string& path);

}  // namespace nabrisk::platform
