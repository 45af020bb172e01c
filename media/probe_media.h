#pragma once
// What ffprobe reports about a video, read into the probe's answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::media {

struct AudioTrack {
    std::uint64_t index = 0;  // position among the file's audio streams
    std::optional<std::string> title;
    std::uint32_t channels = 2;
    std::optional<std::string> codec;
};

struct ProbeResult {
    double duration = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    std::vector<AudioTrack> audio_tracks;
    std::string clip_id;
};

// The seven ffprobe arguments for `path`.
std::vector<std::string> ffprobe_args(const std::string& path);

// Reads ffprobe's JSON report (everything but the clip id).
Result<ProbeResult> read_probe_report(std::string_view report);

// Runs ffprobe on `path` and answers the result with its clip id.
Result<ProbeResult> probe_media(const std::string& path);

Json serialize_audio_track(const AudioTrack& track);
Json serialize_audio_tracks_field(const std::vector<AudioTrack>& tracks);
Json serialize_probe_result(const ProbeResult& result);

}  // namespace nabrisk::media
