/*
 * Filters whisper's transcript lines: lines whose stretch of a 16-bit 16 kHz WAV file is nearly
 * silent are dropped, and so are long runs of lines that read the same once case and punctuation
 * are ignored. open_wav_data walks the RIFF chunks to the "data" chunk and hands back a WavData
 * that owns the descriptor and records where the samples start and how many bytes they declare.
 * filter_segments turns each line's times into byte positions with time_to_byte and clamps them to
 * that length. It then asks level_of, which seeks the shared descriptor, reads in blocks and
 * applies peak_of and is_silent_peak. The ICU-based text helpers build the repetition key and the
 * non-speech test.
 */
#include "transcription/segment_cleaning.h"

#include <fcntl.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "shell/text.h"

namespace nabrisk::transcription {
namespace {

// With kBytesPerSample, one second of audio is 32000 bytes of sample data.
constexpr double kSampleRate = 16000.0;
constexpr std::uint64_t kBytesPerSample = 2;
// The block size level_of reads at a time; filter_segments sizes its buffer to it.
constexpr std::size_t kReadBlock = 65536;
// Scales a 16-bit peak to full scale.
constexpr float kFullScale = 1.0f / 32768.0f;
// A peak of 262 gives about 0.0079956 and counts as silent; 263 gives about 0.0080261 and counts
// as sound.
constexpr float kSilenceThreshold = 0.008f;
// How many lines in a run of equal repetition keys are kept.
constexpr int kRepeatsKept = 2;

constexpr std::string_view kMusicalNote = "\xE2\x99\xAA";  // U+266A

// Decodes the code point at `i` and moves past it; an ill-formed sequence
// reads as a negative value (neither letter nor space).
UChar32 next_code_point(std::string_view text, std::size_t& i) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    // U8_NEXT steps over a whole sequence, or over the bad bytes, and sets c negative for an
    // ill-formed one.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(pos);
    return c;
}

// Decodes the code point ending just before `i` and moves `i` back to its first byte; the lower
// bound 0 stops it at the text's start, and an ill-formed sequence reads as negative.
UChar32 previous_code_point(std::string_view text, std::size_t& i) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, pos, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

// Ill-formed input is rejected before ICU sees it; the White_Space property also covers U+3000 and
// U+00A0.
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Alphabetic letters and all three number categories count, so U+00BD (No) and U+2166 (Nl) are
// alphanumeric while punctuation and the musical note are not.
bool is_alphanumeric(UChar32 c) {
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

// Retries on EINTR until `count` bytes arrive; end of file sets short_read and a failed read sets
// error, so open_wav_data can choose between its two messages.
bool read_exact(int fd, unsigned char* buf, std::size_t count, int& error, bool& short_read) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, buf + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            short_read = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Little-endian: the bytes 10 00 00 00 give 16.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Unknown marks a failed seek or read; filter_segments drops only Silent lines, so such a line is
// kept.
enum class Level { Silent, Sound, Unknown };

// The peak level of the bytes [s, e) of the sample data.
Level level_of(const WavData& wav, std::uint64_t s, std::uint64_t e, std::vector<unsigned char>& buf) {
    // Offsets are relative to the sample data. Seeking before every measurement means the result
    // never depends on where an earlier read left the descriptor.
    if (::lseek(wav.fd(), static_cast<off_t>(wav.data_offset() + s), SEEK_SET) < 0) return Level::Unknown;
    std::uint64_t remaining = e - s;
    int peak = 0;
    while (remaining > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadBlock));
        ssize_t n = ::read(wav.fd(), buf.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Level::Unknown;
        }
        // End of file ends the measurement early, so a declared length past the file's end
        // measures only the bytes that exist; a range wholly past the end reads nothing, keeps
        // peak 0 and comes out Silent.
        if (n == 0) break;
        peak = std::max(peak, peak_of(buf.data(), static_cast<std::size_t>(n)));
        remaining -= static_cast<std::uint64_t>(n);
    }
    return is_silent_peak(peak) ? Level::Silent : Level::Sound;
}

}  // namespace

Json Segment::to_json() const {
    Json out = Json::object();
    out["start"] = start;
    out["end"] = end;
    out["text"] = text;
    return out;
}

Json segments_to_json(const std::vector<Segment>& segments) {
    Json out = Json::array();
    for (const auto& s : segments) out.push_back(s.to_json());
    return out;
}

// The returned view points into `text`, so it must not outlive it. Each loop stops at the first
// code point that is not White_Space, counting an ill-formed one as such a stop.
std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t prev = end;
        if (!is_space(previous_code_point(text, prev))) break;
        end = prev;
    }
    return text.substr(begin, end - begin);
}

bool is_non_speech(std::string_view raw) {
    std::string_view text = trim_unicode(raw);
    if (text.empty()) return true;
    std::size_t after_first = 0, before_last = text.size();
    UChar32 first = next_code_point(text, after_first);
    UChar32 last = previous_code_point(text, before_last);
    // First and last code points are compared, so a lone "*" counts, since it is both; "[x" does
    // not.
    if ((first == '[' && last == ']') || (first == '*' && last == '*') || (first == '(' && last == ')')) return true;
    // The note frame is a byte comparison at both ends; a single note satisfies both at once.
    if (text.size() >= kMusicalNote.size() && text.substr(0, kMusicalNote.size()) == kMusicalNote &&
        text.substr(text.size() - kMusicalNote.size()) == kMusicalNote)
        return true;
    // Otherwise the line is non-speech only if no code point is alphanumeric, as for "..." or
    // "?!".
    for (std::size_t i = 0; i < text.size();)
        if (is_alphanumeric(next_code_point(text, i))) return false;
    return true;
}

// Copies the original bytes of each kept code point; ill-formed bytes fail both tests and are
// dropped.
std::string keep_alnum_or_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        UChar32 c = next_code_point(text, i);
        if (is_alphanumeric(c) || is_space(c)) out.append(text.substr(start, i - start));
    }
    return out;
}

std::string lowercase_full(std::string_view text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name selects root casing; on an ICU failure the text is returned unchanged
    // so it can still be compared.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

// Lowercasing comes before filtering, so "Hello." and "hello" both give "hello"; spaces survive,
// so "a  b" and "a b" differ.
std::string repetition_key(std::string_view text) { return keep_alnum_or_space(lowercase_full(text)); }

WavData::~WavData() {
    if (fd_ >= 0) ::close(fd_);
}

WavData::WavData(WavData&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), data_offset_(other.data_offset_), data_len_(other.data_len_) {}

// The descriptor already held is closed before taking the other's; the other is left at -1 so its
// destructor closes nothing.
WavData& WavData::operator=(WavData&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        data_offset_ = other.data_offset_;
        data_len_ = other.data_len_;
    }
    return *this;
}

Result<WavData> open_wav_data(const std::string& path) {
    // c_str() would end the path at the NUL and open a different file.
    if (path.find('\0') != std::string::npos) return err("file name contained an unexpected NUL byte");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    // Built before any read so that every early return closes the descriptor.
    WavData wav(fd, 0, 0);  // owns the descriptor from here on

    unsigned char header[12];
    int error = 0;
    bool short_read = false;
    // 12 bytes: "RIFF", a size that is not checked, and the form type.
    if (!read_exact(fd, header, sizeof header, error, short_read))
        return err(short_read ? "failed to fill whole buffer" : os_error_text(error));
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return err("not a wav file");

    // Each chunk starts with an 8-byte id and size. In a plain file the header (12) plus the fmt
    // chunk (8 + 16) plus the data chunk's header (8) put the samples at offset 44.
    for (;;) {
        unsigned char chunk[8];
        if (!read_exact(fd, chunk, sizeof chunk, error, short_read)) return err("no data chunk");
        std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            off_t pos = ::lseek(fd, 0, SEEK_CUR);
            if (pos < 0) return err(os_error_text(errno));
            wav.data_offset_ = static_cast<std::uint64_t>(pos);
            wav.data_len_ = size;
            return wav;
        }
        // Seeking past the end succeeds, so a truncated file fails at the next read_exact with "no
        // data chunk".
        if (::lseek(fd, static_cast<off_t>(size), SEEK_CUR) < 0) return err(os_error_text(errno));
    }
}

std::uint64_t time_to_byte(double seconds) {
    double product = seconds * kSampleRate;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t index;
    // `!(product > 0)` sends negatives, zero and NaN to 0; products of 2^64 and more cannot be
    // converted and saturate.
    if (!(product > 0)) index = 0;
    else if (product >= 18446744073709551616.0) index = kMax;
    else index = static_cast<std::uint64_t>(product);
    // Truncating to whole samples keeps positions even; 1.5 s gives 24000 samples, 48000 bytes,
    // and 0.00009 s gives 1.44, then 1 sample, then 2 bytes.
    return index > kMax / kBytesPerSample ? kMax : index * kBytesPerSample;
}

int peak_of(const unsigned char* bytes, std::size_t count) {
    int peak = 0;
    const std::size_t samples = count / 2;
    for (std::size_t i = 0; i < samples; ++i) {
        // Joins the little-endian pair and reinterprets it as a signed 16-bit sample.
        int v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        // abs(-32768) is 32768, capped so every peak fits in 0..32767.
        int a = std::min(std::abs(v), 32767);
        peak = std::max(peak, a);
    }
    return peak;
}

bool is_silent_peak(int peak) { return static_cast<float>(peak) * kFullScale < kSilenceThreshold; }

std::vector<Segment> filter_segments(std::vector<Segment> segments, const WavData* wav) {
    std::vector<Segment> kept;
    std::vector<unsigned char> buf;
    // The read buffer is allocated only when there is audio to measure.
    if (wav) buf.resize(kReadBlock);
    std::string previous_key;
    int count = 0;
    for (auto& seg : segments) {
        if (wav) {
            std::uint64_t s = time_to_byte(seg.start);
            // Clamping the end to the declared length keeps reads inside the data chunk. An empty,
            // backwards or fully late range is dropped, e.g. 1.0–2.0 s on a one-second file gives
            // s = 32000, e = min(64000, 32000).
            std::uint64_t e = std::min<std::uint64_t>(time_to_byte(seg.end), wav->data_len());
            if (s >= e) continue;
            if (level_of(*wav, s, e, buf) == Level::Silent) continue;
        }
        // Silent lines were skipped above, so they neither break nor extend a run of equal keys.
        std::string key = repetition_key(seg.text);
        if (key == previous_key) {
            // count is the run's length including this line, so the third and later equal lines
            // are dropped.
            if (++count > kRepeatsKept) continue;
        } else {
            previous_key = std::move(key);
            count = 1;
        }
        kept.push_back(std::move(seg));
    }
    return kept;
}

}  // namespace nabrisk::transcription
