// Running the window harness (or the application) under Xvfb from the
// window tests: private home folders, generated media, the result lines.
#pragma once

#include <map>
#include <string>

#include "shell/json.h"

namespace nabrisk::test {

struct ShellRun {
    int exit_code = -1;
    std::string out, err;
};

// xvfb-run with one large screen, bounded in time.
extern const char* const kXvfb;

std::string build_dir();
// build/test-screens, where the tests leave their screenshots.
std::string screens_dir();
// A single-quoted shell word.
std::string quote(const std::string& s);

// Runs a shell command line in `cwd` with a private home, returning its
// exit code and output.
ShellRun run_shell(const std::string& cwd, const std::string& home, const std::string& command,
                   const std::string& extra_env = "");

// Runs ffmpeg quietly with these arguments, failing the test when it fails.
void ffmpeg(const std::string& args);

// The harness's {"type":"result"} lines of `out`, by name.
std::map<std::string, Json> harness_results(const std::string& out);

}  // namespace nabrisk::test
