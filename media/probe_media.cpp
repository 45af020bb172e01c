/*
 * Runs ffprobe on a media file, reads its JSON report into a ProbeResult, and writes that result
 * back out as JSON. probe_media builds the argument list with ffprobe_args and spawns the resolved
 * tool with stdout and stderr piped. It drains both pipes before waiting, then hands stdout to
 * read_probe_report and stamps the clip id from clip_id_for. read_probe_report walks the parsed
 * document through the null-tolerant member and text_of helpers, so a missing or mistyped key
 * gives a default rather than an error; only a missing or unparsable format duration fails. The
 * serialize functions write fields in a fixed order, and an absent optional string becomes JSON
 * null.
 */
#include "media/probe_media.h"

#include "media/clip_id.h"
#include "media/tool_resolution.h"
#include "platform/process.h"
#include "shell/text.h"

namespace nabrisk::media {
namespace {

// Looks up the key only in a JSON object; a null input or a non-object gives nullptr, so calls
// chain as member(member(doc, a), b) with no checks in between.
const Json* member(const Json* value, const char* key) {
    if (!value || !value->is_object()) return nullptr;
    auto it = value->find(key);
    return it == value->end() ? nullptr : &*it;
}

// Points into the JSON value's own string; nullptr when the value is absent or not a string.
const std::string* text_of(const Json* value) {
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A JSON integer without sign, fraction or exponent, kept to its low 32 bits.
std::uint32_t u32_or(const Json* value, std::uint32_t fallback) {
    // Negative, fractional and absent values all take the fallback; after the cast, 4294967297
    // becomes 1.
    if (!value || !value->is_number_unsigned()) return fallback;
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

std::optional<std::string> optional_text(const Json* value) {
    if (auto* t = text_of(value)) return *t;
    return std::nullopt;
}

// Splits on every slash, so "30000/1001" gives about 29.97, while "25" or "1/2/3" leave fps
// unchanged. An unparsable numerator counts as 0 and an unparsable denominator as 1. A zero
// denominator, as in "0/0", also leaves fps as it was.
void read_frame_rate(const std::string& rate, double& fps) {
    std::vector<std::string_view> parts;
    std::string_view rest = rate;
    for (;;) {
        auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.size() != 2) return;
    double num = parse_decimal_float(parts[0]).value_or(0.0);
    double den = parse_decimal_float(parts[1]).value_or(1.0);
    if (den > 0) fps = num / den;
}

}  // namespace

std::vector<std::string> ffprobe_args(const std::string& path) {
    return {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path};
}

// Fails only on invalid JSON or a missing or unparsable format.duration. A report with no streams
// array returns the duration alone, with zero size and rate and no audio tracks.
Result<ProbeResult> read_probe_report(std::string_view report) {
    auto parsed = parse_json(report);
    if (!parsed) return err("bad ffprobe json: " + parsed.error());
    const Json& doc = *parsed;

    ProbeResult result;
    // The duration is read as a JSON string and parsed, so a duration stored as a JSON number
    // counts as missing.
    const std::string* duration_text = text_of(member(member(&doc, "format"), "duration"));
    std::optional<double> duration = duration_text ? parse_decimal_float(*duration_text) : std::nullopt;
    if (!duration) return err("no duration in ffprobe output");
    result.duration = *duration;

    const Json* streams = member(&doc, "streams");
    if (!streams || !streams->is_array()) return result;
    // Counts only audio streams, so a track's index is its position among audio streams, not among
    // all streams.
    std::uint64_t audio_count = 0;
    for (const Json& stream : *streams) {
        const std::string* type = text_of(member(&stream, "codec_type"));
        if (!type) continue;
        if (*type == "audio") {
            AudioTrack track;
            track.index = audio_count++;
            track.title = optional_text(member(member(&stream, "tags"), "title"));
            // A stream with no unsigned channels field is taken as two channels.
            track.channels = u32_or(member(&stream, "channels"), 2);
            track.codec = optional_text(member(&stream, "codec_name"));
            result.audio_tracks.push_back(std::move(track));
        } else if (*type == "video" && result.width == 0) {
            result.width = u32_or(member(&stream, "width"), 0);
            result.height = u32_or(member(&stream, "height"), 0);
            // fps stays 0 when avg_frame_rate is missing or malformed.
            if (auto* rate = text_of(member(&stream, "avg_frame_rate"))) read_frame_rate(*rate, result.fps);
        }
    }
    return result;
}

Result<ProbeResult> probe_media(const std::string& path) {
    platform::Command cmd{resolve_tool("ffprobe"), ffprobe_args(path)};
    cmd.in = platform::Stdio::Null;
    cmd.out = platform::Stdio::Pipe;
    // stderr is piped so it can be quoted when the exit status reports failure.
    cmd.err = platform::Stdio::Pipe;
    auto child = platform::Child::spawn(cmd);
    if (!child) return err("failed to run ffprobe: " + child.error());

    std::string out, errtext;
    // Both pipes are read to the end before waiting, so the child's output is fully collected
    // before its status is taken.
    auto errors = child->drain(
        [&](std::string_view c) {
            out.append(c);
            return true;
        },
        [&](std::string_view c) {
            errtext.append(c);
            return true;
        });
    // A read error on either pipe is reported before the exit status is looked at.
    if (errors.out_errno) return err(os_error_text(errors.out_errno));
    if (errors.err_errno) return err(os_error_text(errors.err_errno));
    auto status = child->wait();
    if (!status) return std::move(status).take_error();
    // A failed exit reports ffprobe's stderr, converted lossily to UTF-8.
    if (!status->success()) return err("ffprobe failed: " + utf8_lossy(errtext));

    auto result = read_probe_report(out);
    if (!result) return result;
    // The clip id comes from the path and is set only after the report parsed.
    result->clip_id = clip_id_for(path);
    return result;
}

Json serialize_audio_track(const AudioTrack& track) {
    Json out = Json::object();
    out["index"] = track.index;
    out["title"] = track.title ? Json(*track.title) : Json(nullptr);
    out["channels"] = track.channels;
    out["codec"] = track.codec ? Json(*track.codec) : Json(nullptr);
    return out;
}

Json serialize_audio_tracks_field(const std::vector<AudioTrack>& tracks) {
    Json out = Json::array();
    for (const auto& t : tracks) out.push_back(serialize_audio_track(t));
    return out;
}

Json serialize_probe_result(const ProbeResult& r) {
    Json out = Json::object();
    out["duration"] = r.duration;
    out["width"] = r.width;
    out["height"] = r.height;
    out["fps"] = r.fps;
    out["audio_tracks"] = serialize_audio_tracks_field(r.audio_tracks);
    out["clip_id"] = r.clip_id;
    return out;
}

}  // namespace nabrisk::media
