#include "media/clip_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "media/clip_id.h"
#include "media/ffmpeg_runner.h"
#include "media/tool_resolution.h"
#include "platform/atomic_write.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/paths.h"
#include "shell/text.h"

namespace nabrisk::media {
namespace {

constexpr size_t kSamplesPerBlock = kPeaksBlockBytes / 2;

// ffmpeg writes the samples one decoded frame at a time (a few hundred
// bytes); reading each piece as it comes costs more than the peaks
// themselves. Pausing between reads lets them gather in a larger pipe.
constexpr size_t kPeaksPipeCapacity = 1 << 20;
constexpr std::chrono::milliseconds kPeaksReadPace{5};

// Keeps two pipelines of one clip folder from writing its files at the same
// time; pipelines of different folders do not wait for each other. Folders
// are told apart by device and inode, so two spellings of one folder share
// a lock.
class FolderLocks {
public:
    std::shared_ptr<std::mutex> lock_for(dev_t dev, ino_t ino) {
        std::lock_guard guard(mutex_);
        for (auto it = locks_.begin(); it != locks_.end();) {
            if (it->second.expired()) it = locks_.erase(it);
            else ++it;
        }
        auto& slot = locks_[{dev, ino}];
        auto lock = slot.lock();
        if (!lock) {
            lock = std::make_shared<std::mutex>();
            slot = lock;
        }
        return lock;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<std::mutex>> locks_;
};

FolderLocks& folder_locks() {
    static auto* locks = new FolderLocks();
    return *locks;
}

Status make_opus(AppHandle& app, const std::string& video, std::uint64_t n, const std::string& folder,
                 double duration, const std::string& clip_id) {
    const std::string name = "track_" + std::to_string(n);
    const std::string final_path = paths::join(folder, name + ".ogg");
    // ffmpeg writes under a temporary name (same folder, same extension so
    // it picks the Ogg muxer); only a finished file gets the final name.
    const std::string temp_path = paths::join(folder, name + ".part.ogg");
    std::vector<std::string> args{"-i", video, "-map", "0:a:" + std::to_string(n), "-vn", "-ac", "2",
                                  "-c:a", "libopus", "-b:a", "96k", temp_path};
    auto ran = run_ffmpeg_with_progress(app, args, duration, clip_id, "audio", static_cast<std::int32_t>(n));
    if (!ran) {
        ::unlink(temp_path.c_str());
        return ran;
    }
    if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
        int e = errno;
        ::unlink(temp_path.c_str());
        return err(os_error_text(e));
    }
    return {};
}

}  // namespace

void append_block_peaks(const unsigned char* block, std::string& out) {
    // Eight lanes at a time with no per-sample branch; the lanes are folded
    // together at the end.
    typedef std::int16_t Lanes __attribute__((vector_size(16)));
    constexpr size_t kLanes = sizeof(Lanes) / sizeof(std::int16_t);
    static_assert(kSamplesPerBlock % kLanes == 0);
    Lanes v[kSamplesPerBlock / kLanes];
    std::memcpy(v, block, kPeaksBlockBytes);  // little-endian host
    Lanes lo = v[0], hi = v[0];
    for (size_t i = 1; i < kSamplesPerBlock / kLanes; ++i) {
        lo = v[i] < lo ? v[i] : lo;
        hi = v[i] > hi ? v[i] : hi;
    }
    std::int16_t min = lo[0], max = hi[0];
    for (size_t j = 1; j < kLanes; ++j) {
        min = std::min<std::int16_t>(min, lo[j]);
        max = std::max<std::int16_t>(max, hi[j]);
    }
    out.push_back(static_cast<char>(min >> 8));
    out.push_back(static_cast<char>(max >> 8));
}

std::string peaks_of_samples(std::string_view samples) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(samples.data());
    for (size_t at = 0; at + kPeaksBlockBytes <= samples.size(); at += kPeaksBlockBytes)
        append_block_peaks(p + at, out);
    return out;
}

ThumbInfo thumb_info_for(double duration) {
    ThumbInfo info;
    double interval = duration / 400.0;
    if (interval < 2) interval = 2;
    if (interval > 30) interval = 30;
    info.interval = interval;
    double count = std::ceil(duration / interval);
    if (std::isnan(count) || count <= 0) info.count = 0;
    else if (count >= 4294967295.0) info.count = 4294967295u;
    else info.count = static_cast<std::uint32_t>(count);
    info.sheets = static_cast<std::uint32_t>((static_cast<std::uint64_t>(info.count) + 63) / 64);
    return info;
}

std::string format_interval(double interval) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, interval, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string thumbnail_filter(double interval) {
    ThumbInfo t;
    auto n = [](std::uint32_t v) { return std::to_string(v); };
    return "fps=1/" + format_interval(interval) + ",scale=" + n(t.tile_w) + ":" + n(t.tile_h) +
           ":force_original_aspect_ratio=decrease,pad=" + n(t.tile_w) + ":" + n(t.tile_h) +
           ":(ow-iw)/2:(oh-ih)/2,tile=" + n(t.cols) + "x" + n(t.rows);
}

Json serialize_thumb_info(const ThumbInfo& info) {
    Json out = Json::object();
    out["interval"] = info.interval;
    out["cols"] = info.cols;
    out["rows"] = info.rows;
    out["tile_w"] = info.tile_w;
    out["tile_h"] = info.tile_h;
    out["count"] = info.count;
    out["sheets"] = info.sheets;
    return out;
}

Status compute_peaks(AppHandle& app, const std::string& video, std::uint64_t track, const std::string& peaks_path,
                     double duration, const std::string& clip_id) {
    platform::Command cmd{resolve_tool("ffmpeg"),
                          {"-v", "error", "-i", video, "-map", "0:a:" + std::to_string(track), "-ac", "1", "-ar",
                           "4000", "-f", "s16le", "pipe:1"}};
    cmd.in = platform::Stdio::Null;
    cmd.out = platform::Stdio::Pipe;
    // Piped (not discarded) so that a failed decode can say why.
    cmd.err = platform::Stdio::Pipe;
    cmd.pipe_capacity = kPeaksPipeCapacity;
    auto child = platform::Child::spawn(cmd);
    if (!child) return err("failed to run ffmpeg: " + child.error());

    std::string out;
    // 50 bytes per second; the reservation is capped so that an absurd
    // duration cannot ask for an absurd buffer.
    const double seconds = duration > 0 ? std::min(duration, 1e6) : 0.0;
    out.reserve(static_cast<size_t>(seconds) * 50 + 50);

    unsigned char block[kPeaksBlockBytes];
    size_t fill = 0;
    std::string errtext;
    auto errors = child->drain(
        [&](std::string_view chunk) {
            const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
            size_t left = chunk.size();
            if (fill > 0) {
                size_t take = std::min(left, kPeaksBlockBytes - fill);
                std::memcpy(block + fill, p, take);
                fill += take;
                p += take;
                left -= take;
                if (fill < kPeaksBlockBytes) return true;
                append_block_peaks(block, out);
                fill = 0;
            }
            for (; left >= kPeaksBlockBytes; p += kPeaksBlockBytes, left -= kPeaksBlockBytes)
                append_block_peaks(p, out);
            std::memcpy(block, p, left);
            fill = left;
            return true;
        },
        [&](std::string_view chunk) {
            errtext.append(chunk);
            return true;
        },
        kPeaksReadPace);
    // A read error ends the computation; the child is killed and reaped with
    // its object, and no peaks file is written.
    if (errors.out_errno) return err(os_error_text(errors.out_errno));
    if (errors.err_errno) return err(os_error_text(errors.err_errno));
    auto status = child->wait();
    if (!status) return std::move(status).take_error();
    // A decode that failed part-way would leave short peaks that count as
    // finished for good; write nothing instead.
    if (!status->success()) return err("ffmpeg failed: " + utf8_lossy(errtext));

    if (auto written = platform::write_file_atomic(peaks_path, out); !written) return written;
    emit_pipeline_progress(app, clip_id, "peaks", static_cast<std::int32_t>(track), 1.0);
    return {};
}

Result<ThumbInfo> make_thumbnails(AppHandle& app, const std::string& video, const std::string& folder,
                                  double duration, const std::string& clip_id) {
    ThumbInfo info = thumb_info_for(duration);
    std::vector<std::string> args{"-i", video, "-vf", thumbnail_filter(info.interval), "-q:v", "6",
                                  paths::join(folder, "thumbs_%03d.jpg")};
    if (auto ran = run_ffmpeg_with_progress(app, args, duration, clip_id, "thumbnails", -1); !ran)
        return std::move(ran).take_error();
    if (auto written = platform::write_file_atomic(paths::join(folder, "thumbs.json"), to_compact_json(serialize_thumb_info(info)));
        !written)
        return std::move(written).take_error();
    return info;
}

Status run_clip_pipeline(AppHandle& app, const std::string& cache_dir, const std::string& path,
                         const std::string& clip_id, double duration, std::uint64_t audio_track_count) {
    if (!is_plain_clip_id(clip_id)) return err("invalid clip id: " + debug_quoted(clip_id));
    const std::string folder = paths::join(cache_dir, clip_id);
    if (auto made = platform::create_dir_all(folder); !made) return made;

    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return err(os_error_text(errno));
    auto folder_lock = folder_locks().lock_for(st.st_dev, st.st_ino);
    std::lock_guard hold(*folder_lock);

    for (std::uint64_t n = 0; n < audio_track_count; ++n) {
        const std::string base = paths::join(folder, "track_" + std::to_string(n));
        if (!platform::exists(base + ".ogg"))
            if (auto made = make_opus(app, path, n, folder, duration, clip_id); !made) return made;
        if (!platform::exists(base + ".peaks"))
            if (auto made = compute_peaks(app, path, n, base + ".peaks", duration, clip_id); !made) return made;
    }
    if (!platform::exists(paths::join(folder, "thumbs.json")))
        if (auto made = make_thumbnails(app, path, folder, duration, clip_id); !made)
            return std::move(made).take_error();
    emit_pipeline_progress(app, clip_id, "done", -1, 1.0);
    return {};
}

}  // namespace nabrisk::media
