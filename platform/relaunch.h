#pragma once
// Starting this program again: its executable path and arguments, and a
// detached start of a program with a clean slate of descriptors and signals.
#include <sys/types.h>

#include <string>
#include <vector>

#include "shell/result.h"

namespace nabrisk::platform {

// The path the running program was started from, also after an update
// replaced that file (the kernel then names the old image "PATH (deleted)").
std::string running_executable_path();

// This process's argument vector, argv[0] included.
Result<std::vector<std::string>> own_arguments();

// Starts `program` with `argv` and this process's environment. The new
// process gets only standard input, output and error and default signal
// handling. Answers its process id; nothing is started on failure.
Result<pid_t> start_program(const std::string& program, const std::vector<std::string>& argv);

}  // namespace nabrisk::platform
