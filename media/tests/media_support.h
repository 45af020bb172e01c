#pragma once
// Helpers for the media tests: generated media, stand-in programs, and a
// copy of nabrisk-invoke with its own `binaries` folder and a private home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support.h"

namespace nabrisk::test {

// Runs Debian's ffmpeg with the arguments and fails the test when it fails.
inline void make_media(const std::vector<std::string>& args) {
    std::vector<std::string> full{"-v", "error", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    platform::Command cmd{"/usr/bin/ffmpeg", full};
    cmd.err = platform::Stdio::Pipe;
    auto ran = platform::run(cmd);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(ran->status.success()) << ran->err;
}

inline void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// A temp folder holding app/nabrisk-invoke (a copy, so that app/binaries is
// its resource tool folder), a private home and an empty PATH folder.
struct InvokeBed {
    TempDir dir;
    std::string app = dir / "app";
    std::string tool = dir / "app/nabrisk-invoke";
    std::string binaries = dir / "app/binaries";
    std::string data = dir / "data";
    std::string managed = dir / "data/com.dunmere.nabrisk/ffmpeg";
    std::string bin = dir / "bin";

    InvokeBed() {
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(NABRISK_INVOKE_PATH, tool);
    }

    // Environment for the tool: private home; PATH as given (default: the
    // system's, where Debian's ffmpeg lives).
    std::vector<std::string> env(const std::string& path = "/usr/local/bin:/usr/bin:/bin") const {
        return {"HOME=" + (dir / "home"), "XDG_DATA_HOME=" + data, "PATH=" + path};
    }

    InvokeOutput invoke(const std::string& name, const Json& args, const std::string& path_var = "") const {
        return run_invoke(name, to_compact_json(args), path_var.empty() ? env() : env(path_var), tool);
    }
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A private app data folder for this process, so tools resolve to the
// managed folder inside it (when something is put there) or to PATH.
struct PrivateAppData {
    TempDir data;
    ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
    std::string managed = data / "com.dunmere.nabrisk/ffmpeg";

    // Puts a stand-in program into the managed tool folder.
    void stand_in(const std::string& name, const std::string& body) {
        std::filesystem::create_directories(managed);
        write_script(managed + "/" + name, body);
    }
};

// The answer line of an invoke run.
inline const Json& answer_of(const InvokeOutput& out) {
    static const Json none;
    return out.lines.empty() ? none : out.lines.back();
}

}  // namespace nabrisk::test
