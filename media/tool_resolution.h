#pragma once
// Where ffmpeg, ffprobe (and whisper-cli's last two places) are looked for:
// the `binaries` folder beside the executable, then the managed tool folder
// `ffmpeg` of the app data folder, then the bare name through PATH. Looked up
// afresh at every call, so a copy installed a moment ago is used at once.
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.h"

namespace nabrisk::media {

// The managed tool folder (app data folder + "ffmpeg"); none without an app
// data folder. Never created here.
std::optional<std::string> ffmpeg_dir();

// The tool in the resource tool folder, else in the managed tool folder, when
// something of that name exists there (a folder counts too); none otherwise.
std::optional<std::string> find_installed_tool(std::string_view name);

// find_installed_tool, else the bare name for the PATH search at start.
std::string resolve_tool(std::string_view name);

struct FfmpegStatus {
    bool found = false;
    std::optional<std::string> source;  // "bundled", "managed", "path"
};

FfmpegStatus check_ffmpeg_status();
Json serialize_ffmpeg_status(const FfmpegStatus& status);

}  // namespace nabrisk::media
