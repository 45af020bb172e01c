#pragma once
// The clip pipeline: fills a clip's cache folder with per-track Opus audio
// (track_<n>.ogg), waveform peaks (track_<n>.peaks) and thumbnail sheets
// (thumbs_<NNN>.jpg with thumbs.json), making only what is missing.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::media {

// Peaks: one (min, max) pair of high bytes per 160 samples (320 bytes) of
// mono 16-bit little-endian audio at 4 kHz.
inline constexpr size_t kPeaksBlockBytes = 320;

// Appends the pair for one whole block.
void append_block_peaks(const unsigned char* block, std::string& out);

// The peaks of a whole sample stream (a final partial block is dropped).
std::string peaks_of_samples(std::string_view samples);

struct ThumbInfo {
    double interval = 2;
    std::uint32_t cols = 8;
    std::uint32_t rows = 8;
    std::uint32_t tile_w = 160;
    std::uint32_t tile_h = 90;
    std::uint32_t count = 0;
    std::uint32_t sheets = 0;
};

// Interval = duration / 400 held in [2, 30]; count and sheets from it.
ThumbInfo thumb_info_for(double duration);

// The interval as the shortest decimal that reads back, without exponent.
std::string format_interval(double interval);

// "fps=1/<interval>,scale=160:90:…,tile=8x8".
std::string thumbnail_filter(double interval);

Json serialize_thumb_info(const ThumbInfo& info);

Status compute_peaks(AppHandle& app, const std::string& video, std::uint64_t track, const std::string& peaks_path,
                     double duration, const std::string& clip_id);

Result<ThumbInfo> make_thumbnails(AppHandle& app, const std::string& video, const std::string& folder,
                                  double duration, const std::string& clip_id);

Status run_clip_pipeline(AppHandle& app, const std::string& cache_dir, const std::string& path,
                         const std::string& clip_id, double duration, std::uint64_t audio_track_count);

}  // namespace nabrisk::media
