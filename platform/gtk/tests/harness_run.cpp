/*
 * Helpers the window tests share: they build shell command lines that run the harness or the
 * application under Xvfb with a private home, make test media with ffmpeg, and collect the
 * harness's result lines from the captured output. A test usually prefixes its command with kXvfb,
 * passes environment settings through extra_env, and hands run_shell's out to harness_results.
 */
#include "platform/gtk/tests/harness_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support.h"

namespace fs = std::filesystem;

namespace nabrisk::test {

const char* const kXvfb = "timeout 300 xvfb-run -a -s '-screen 0 1920x1080x24' ";

std::string build_dir() { return fs::path(NABRISK_APP_PATH).parent_path().string(); }

std::string screens_dir() {
    std::string dir = build_dir() + "/test-screens";
    fs::create_directories(dir);
    return dir;
}

// Each single quote closes the word, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'; spaces and # in paths stay inside one shell word.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

ShellRun run_shell(const std::string& cwd, const std::string& home, const std::string& command,
                   const std::string& extra_env) {
    std::string out = home + "/stdout.txt", err = home + "/stderr.txt";
    // extra_env and command go into the line as they are, so callers quote their own values.
    std::string line = "cd " + quote(cwd) + " && env HOME=" + quote(home) + " XDG_DATA_HOME=" + quote(home + "/data") +
                       " XDG_CACHE_HOME=" + quote(home + "/cache") + " XDG_CONFIG_HOME=" + quote(home + "/config") +
                       " APPDATA=" + quote(home + "/appdata") + " " + extra_env + " " + command + " >" + quote(out) +
                       " 2>" + quote(err);
    int status = std::system(line.c_str());
    ShellRun r;
    // A command ended by a signal gives -1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

void ffmpeg(const std::string& args) {
    std::string line = "ffmpeg -hide_banner -loglevel error -y " + args;
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
}

std::map<std::string, Json> harness_results(const std::string& out) {
    std::map<std::string, Json> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Other stdout, such as console output and warnings, is skipped; substr(8) drops the
        // "HARNESS " prefix before parsing.
        if (line.rfind("HARNESS ", 0) != 0) continue;
        auto parsed = parse_json(line.substr(8));
        if (!parsed) {
            ADD_FAILURE() << "not JSON: " << line;
            continue;
        }
        Json m = *parsed;
        // A later result with the same name replaces the earlier one.
        if (m["type"] == "result") results[m["name"].get<std::string>()] = m["value"];
        if (m["type"] == "timeout") ADD_FAILURE() << "the harness timed out";
    }
    return results;
}

}  // namespace nabrisk::test
