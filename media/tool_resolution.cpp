/*
 * Finds a tool by name first in the binaries subfolder of the resource folder, then in the managed
 * folder below the app data folder, and otherwise hands back the bare name for a PATH search. The
 * ffmpeg status check follows the same order, but for the PATH step it actually runs "ffmpeg
 * -version" with all three streams set to null and under a time limit.
 */
#include "media/tool_resolution.h"

#include <chrono>

#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/paths.h"

namespace nabrisk::media {
namespace {

// ffmpeg_status holds the UI thread while the test run lasts; a program that
// does not answer "-version" in this time counts as not found.
constexpr std::chrono::seconds kVersionRunLimit{10};

std::optional<std::string> bundled_tool(std::string_view name) {
    std::string dir = platform::resource_dir();
    // No resource folder means no bundled copy; only existence is checked, so an empty file or a
    // folder also counts.
    if (dir.empty()) return std::nullopt;
    std::string path = paths::join(paths::join(dir, "binaries"), name);
    if (platform::exists(path)) return path;
    return std::nullopt;
}

std::optional<std::string> managed_tool(std::string_view name) {
    auto dir = ffmpeg_dir();
    if (!dir) return std::nullopt;
    std::string path = paths::join(*dir, name);
    if (platform::exists(path)) return path;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ffmpeg_dir() {
    auto data = platform::app_data_dir();
    if (!data) return std::nullopt;
    return paths::join(*data, "ffmpeg");
}

std::optional<std::string> find_installed_tool(std::string_view name) {
    if (auto p = bundled_tool(name)) return p;
    return managed_tool(name);
}

std::string resolve_tool(std::string_view name) {
    if (auto p = find_installed_tool(name)) return *p;
    return std::string(name);
}

FfmpegStatus check_ffmpeg_status() {
    // The bundled and managed copies are not run; being there is enough.
    if (bundled_tool("ffmpeg")) return {true, "bundled"};
    if (managed_tool("ffmpeg")) return {true, "managed"};
    platform::Command cmd{"ffmpeg", {"-version"}};
    cmd.in = platform::Stdio::Null;  // a GUI app's child must not read the terminal
    cmd.out = platform::Stdio::Null;
    cmd.err = platform::Stdio::Null;
    auto ran = platform::run(cmd, kVersionRunLimit);
    // A failed start, a run past the limit or a nonzero exit all count as not found.
    if (ran && ran->status.success()) return {true, "path"};
    return {false, std::nullopt};
}

Json serialize_ffmpeg_status(const FfmpegStatus& status) {
    Json out = Json::object();
    out["found"] = status.found;
    out["source"] = status.source ? Json(*status.source) : Json(nullptr);
    return out;
}

}  // namespace nabrisk::media
