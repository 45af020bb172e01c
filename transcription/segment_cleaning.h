#pragma once
// Cleaning whisper-cli's lines: non-speech captions, (nearly) silent
// stretches of the 16 kHz WAV file and runs of the same line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::transcription {

// One transcript line; times in seconds from the clip's start.
struct Segment {
    double start = 0;
    double end = 0;
    std::string text;

    Json to_json() const;  // {"start","end","text"} in that order
    bool operator==(const Segment&) const = default;
};

Json segments_to_json(const std::vector<Segment>& segments);

// Unicode White_Space trimmed at both ends.
std::string_view trim_unicode(std::string_view text);

// True for a line with no speech: empty after trimming, a caption in
// [brackets], *stars* or (parentheses), framed by musical notes, or without
// any letter or digit.
bool is_non_speech(std::string_view text);

// The characters that are alphanumeric (Alphabetic, Nd, Nl, No) or White_Space,
// in order; nothing collapsed or trimmed.
std::string keep_alnum_or_space(std::string_view text);

// Unicode's full lower-case mapping (root locale, final sigma in context).
std::string lowercase_full(std::string_view text);

// The comparison key of the repetition rule.
std::string repetition_key(std::string_view text);

// The sample data of a 16-bit mono 16 kHz WAV file, open for reading.
class WavData;
Result<WavData> open_wav_data(const std::string& path);

class WavData {
public:
    WavData(int fd, std::uint64_t data_offset, std::uint32_t data_len)
        : fd_(fd), data_offset_(data_offset), data_len_(data_len) {}
    ~WavData();
    WavData(WavData&& other) noexcept;
    WavData& operator=(WavData&& other) noexcept;
    WavData(const WavData&) = delete;
    WavData& operator=(const WavData&) = delete;

    int fd() const { return fd_; }
    std::uint64_t data_offset() const { return data_offset_; }
    std::uint32_t data_len() const { return data_len_; }

private:
    friend Result<WavData> open_wav_data(const std::string& path);
    int fd_ = -1;
    std::uint64_t data_offset_ = 0;
    std::uint32_t data_len_ = 0;
};

// Walks the RIFF chunks to the "data" chunk: "not a wav file" without a
// RIFF/WAVE header, "no data chunk" when the chunks end first, otherwise
// the file-system error's text.
Result<WavData> open_wav_data(const std::string& path);

// Seconds to a byte position in the sample data (truncated; negative and
// NaN give 0, beyond the range saturates).
std::uint64_t time_to_byte(double seconds);

// The largest absolute sample value in 16-bit little-endian bytes (-32768
// counts as 32767); a trailing odd byte is ignored.
int peak_of(const unsigned char* bytes, std::size_t count);

// Whether a peak is below the silence threshold (a peak of 262 or less).
bool is_silent_peak(int peak);

// Drops the lines whose audio is silent (when the WAV file is given) and the
// third and later lines of a run with equal keys; keeps the order. Never
// fails: a line whose audio cannot be read is kept.
std::vector<Segment> filter_segments(std::vector<Segment> segments, const WavData* wav);

}  // namespace nabrisk::transcription
