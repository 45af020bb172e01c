/*
 * GoogleTest cases for segment cleaning: tables for the text helpers, time_to_byte and the peak
 * threshold, then the WavFiles fixture, which writes WAV bytes built by wav_bytes into a temporary
 * folder and opens them with open_wav_data. The file-based tests trace byte positions through
 * filter_segments at the exact edges of a line's range. Two tests shell out to ffmpeg through
 * std::system, so they need ffmpeg with lavfi and an MP3 encoder on the PATH.
 */
#include "transcription/segment_cleaning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "shell/text.h"
#include "tests/support.h"

using namespace nabrisk;
using namespace nabrisk::transcription;

namespace {

struct TextCase {
    const char* text;
    bool expected;
};

TEST(NonSpeech, Table) {
    // "[x" fails because its last code point is not "]", and "♪ hello" fails because it has a note
    // at one end only and contains letters.
    const TextCase cases[] = {
        {"", true},
        {"   ", true},
        {"[Music]", true},
        {"*laughs*", true},
        {"*", true},
        {"(applause)", true},
        {"\u266A", true},
        {"\u266A la la \u266A", true},
        {"...", true},
        {"?!", true},
        {"\u2014", true},
        {" [x] ", true},
        {"\u3000[x]\u00A0", true},  // Unicode blanks are trimmed too
        {"Hello", false},
        {"[Music] hello", false},
        {"\u266A hello", false},
        {"3", false},
        {"\u00BD", false},  // No
        {"\u2166", false},  // Nl
        {"\u00E7a", false},
        {"\u65E5\u672C", false},
        {"[x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_non_speech(c.text), c.expected) << debug_quoted(c.text);
}

TEST(KeepAlnumOrSpace, Table) {
    // The apostrophe and U+2026 are dropped while the no-break space U+00A0 is kept as
    // White_Space.
    const std::pair<const char*, const char*> cases[] = {
        {"Hello, World!", "Hello World"},
        {"a\tb", "a\tb"},
        {"don't", "dont"},
        {"a  b", "a  b"},
        {"\u00E7a\u00A0va\u2026", "\u00E7a\u00A0va"},
        {"\u2163 \u00B2 \u0661", "\u2163 \u00B2 \u0661"},
        {"\u266A\u2014", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(keep_alnum_or_space(in), out) << in;
}

TEST(RepetitionKey, FullLowerCasing) {
    EXPECT_EQ(repetition_key("Hello."), repetition_key("hello"));
    EXPECT_NE(repetition_key("hello world"), repetition_key("hello  world"));
    // Final sigma at the end of a word, medial sigma inside it.
    EXPECT_EQ(lowercase_full("\u039F\u0394\u039F\u03A3 \u03A3\u039F"), "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03BF");
    // Full mapping: capital I with dot above becomes two code points.
    EXPECT_EQ(lowercase_full("\u0130"), "i\u0307");
}

// Builds segments from (start, end, text) tuples.
std::vector<Segment> segs(std::initializer_list<std::tuple<double, double, const char*>> list) {
    std::vector<Segment> out;
    for (auto& [s, e, t] : list) out.push_back(Segment{s, e, t});
    return out;
}

std::vector<std::string> texts(const std::vector<Segment>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.text);
    return out;
}

TEST(FilterSegments, RepetitionWithoutAudio) {
    // "A", "a." and "A!" share the key "a", so the third is dropped; "B" starts a new run, so the
    // later "A" is kept.
    auto kept = filter_segments(segs({{0, 1, "A"}, {1, 2, "a."}, {2, 3, "A!"}, {3, 4, "B"}, {4, 5, "A"}}), nullptr);
    EXPECT_EQ(texts(kept), (std::vector<std::string>{"A", "a.", "B", "A"}));

    auto five = filter_segments(segs({{0, 1, "x"}, {1, 2, "x"}, {2, 3, "x"}, {3, 4, "x"}, {4, 5, "x"}}), nullptr);
    EXPECT_EQ(five.size(), 2u);

    // Times are not looked at without audio.
    auto odd = filter_segments(segs({{5, 1, "late"}, {-1, -2, "neg"}}), nullptr);
    EXPECT_EQ(odd.size(), 2u);
}

// A 16 kHz mono 16-bit WAV file; optional LIST chunk before the data.
std::string wav_bytes(const std::vector<std::int16_t>& samples, bool with_list = false,
                      std::optional<std::uint32_t> declared_len = std::nullopt) {
    // Writes the low byte first, as WAV files store numbers.
    auto le16 = [](std::string& s, std::uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    };
    auto le32 = [&](std::string& s, std::uint32_t v) {
        le16(s, static_cast<std::uint16_t>(v & 0xFFFF));
        le16(s, static_cast<std::uint16_t>(v >> 16));
    };
    std::string body = "WAVEfmt ";
    // The fmt chunk: 16 bytes of PCM, one channel, 16000 samples per second, 32000 bytes per
    // second, 2 bytes per frame, 16 bits per sample.
    le32(body, 16);
    le16(body, 1);
    le16(body, 1);
    le32(body, 16000);
    le32(body, 32000);
    le16(body, 2);
    le16(body, 16);
    if (with_list) {
        body += "LIST";
        // 26 = "INFO" (4) + "ISFT" (4) + its size field (4) + 14 bytes, so the whole chunk with
        // its header takes 34 bytes.
        le32(body, 26);
        body += "INFOISFT";
        le32(body, 14);
        body += std::string("Lavf59.27.100\0", 14);
    }
    body += "data";
    // declared_len lets a test claim more sample bytes than it writes.
    le32(body, declared_len.value_or(static_cast<std::uint32_t>(samples.size() * 2)));
    for (auto v : samples) le16(body, static_cast<std::uint16_t>(v));
    std::string out = "RIFF";
    // The RIFF size counts everything after the size field.
    le32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

class WavFiles : public ::testing::Test {
protected:
    test::TempDir dir;

    // Each call writes the same file name, replacing the previous contents, and returns the opened
    // data.
    WavData open(const std::string& bytes) {
        std::string path = dir / "track_0.wav";
        test::write_file(path, bytes);
        auto wav = open_wav_data(path);
        EXPECT_TRUE(wav.ok()) << (wav.ok() ? "" : wav.error());
        return std::move(wav).value();
    }
};

TEST_F(WavFiles, OpenErrors) {
    std::string eleven = dir / "eleven.wav";
    // Eleven bytes, one short of the 12-byte header, so read_exact hits end of file.
    test::write_file(eleven, std::string("RIFF\x04\0\0\0WAV", 11));
    std::string fmt_only = dir / "fmt.wav";
    std::string with_data = wav_bytes({1, 2, 3});
    // Cut just before "data", so the chunk walk runs out of chunks.
    test::write_file(fmt_only, with_data.substr(0, with_data.find("data")));
    std::string riff_not_wave = dir / "avi.wav";
    // A RIFF file whose form type is not "WAVE".
    test::write_file(riff_not_wave, std::string("RIFF\x04\0\0\0AVI LIST\0\0\0\0", 20));

    const std::pair<std::string, std::string> cases[] = {
        {dir / "missing.wav", "No such file or directory (os error 2)"},
        {eleven, "failed to fill whole buffer"},
        {fmt_only, "no data chunk"},
        {riff_not_wave, "not a wav file"},
        {dir.path(), "Is a directory (os error 21)"},
    };
    for (const auto& [path, text] : cases) {
        auto r = open_wav_data(path);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error(), text) << path;
    }
}

TEST_F(WavFiles, Mp3IsNotWav) {
    std::string mp3 = dir / "a.mp3";
    std::string cmd = "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=0.2 -c:a libmp3lame " +
                      mp3 + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto r = open_wav_data(mp3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "not a wav file");
}

TEST_F(WavFiles, ListChunkIsSkipped) {
    WavData plain = open(wav_bytes({7, 8}));
    // 44 = 12-byte header + 24-byte fmt chunk + 8-byte data header.
    EXPECT_EQ(plain.data_offset(), 44u);
    EXPECT_EQ(plain.data_len(), 4u);
    WavData listed = open(wav_bytes({7, 8}, true));
    EXPECT_EQ(listed.data_offset(), 44u + 34u);
    EXPECT_EQ(listed.data_len(), 4u);
}

TEST(TimeToByte, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // 1.0000999 s gives 16001.598 samples, truncated to 16001, so 32002 bytes. 1e15 s gives 1.6e19
    // samples, below 2^64, and saturates only when doubled; 1e30 saturates at the first bound.
    const std::pair<double, std::uint64_t> cases[] = {
        {1.0, 32000},      {1.5, 48000}, {0.0, 0},         {-3.0, 0},  {nan, 0},
        {0.00009, 2},      {1e30, max},  {1.0e15, max},
        {1.0000999, 32002},
    };
    for (const auto& [t, b] : cases) EXPECT_EQ(time_to_byte(t), b) << t;
}

TEST(Peaks, Threshold) {
    auto bytes = [](std::vector<std::int16_t> s) {
        std::vector<unsigned char> out;
        for (auto v : s) {
            out.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(v) & 0xFF));
            out.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(v) >> 8));
        }
        return out;
    };
    auto b = bytes({0, -262, 262, 10});
    EXPECT_EQ(peak_of(b.data(), b.size()), 262);
    b = bytes({0, -32768});
    EXPECT_EQ(peak_of(b.data(), b.size()), 32767);
    b = bytes({0, 5000});
    // Dropping the last byte leaves one sample (0) and a lone byte that is ignored.
    EXPECT_EQ(peak_of(b.data(), b.size() - 1), 0);  // odd trailing byte not counted
    EXPECT_TRUE(is_silent_peak(0));
    EXPECT_TRUE(is_silent_peak(262));
    EXPECT_FALSE(is_silent_peak(263));
    EXPECT_FALSE(is_silent_peak(32767));
}

TEST_F(WavFiles, SilenceThresholdOnFile) {
    // Three one-second stretches peaking at 262, 263 and -32768.
    std::vector<std::int16_t> s(48000, 0);
    // Samples 8000, 24000 and 40000 fall in the first, second and third seconds; -263 measures as
    // 263, and -32768 is capped to 32767.
    s[8000] = 262;
    s[24000] = -263;
    s[40000] = -32768;
    WavData wav = open(wav_bytes(s));
    auto kept = filter_segments(segs({{0, 1, "one"}, {1, 2, "two"}, {2, 3, "three"}}), &wav);
    EXPECT_EQ(texts(kept), (std::vector<std::string>{"two", "three"}));
}

TEST_F(WavFiles, ReadsExactlyTheLinesBytes) {
    // 1.0 s to 1.5 s covers samples 16000..23999 (bytes 32000..47999).
    struct Case {
        std::size_t loud_sample;
        bool kept;
    };
    // Sample 15999 sits at byte 31998, just before s = 32000, and sample 24000 at byte 48000,
    // which is e and excluded. The LIST chunk checks that positions count from the data offset.
    for (Case c : {Case{15999, false}, Case{16000, true}, Case{23999, true}, Case{24000, false}}) {
        std::vector<std::int16_t> s(32000, 0);
        s[c.loud_sample] = 20000;
        WavData wav = open(wav_bytes(s, true));
        auto kept = filter_segments(segs({{1.0, 1.5, "x"}}), &wav);
        EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.loud_sample;
    }
}

TEST_F(WavFiles, TimeEdges) {
    std::vector<std::int16_t> s(16000, 0);  // one second
    s[0] = 9000;
    s[15999] = 9000;
    WavData wav = open(wav_bytes(s));
    // Negative and NaN starts become 0 and reach the loud sample 0; an end of 100 s is clamped to
    // 32000 and reaches sample 15999; the empty, backwards and late lines fail s < e.
    auto kept = filter_segments(segs({{-5, 0.01, "negative start"},
                                      {0.5, 100, "end past the data"},
                                      {0.5, 0.5, "empty"},
                                      {0.7, 0.6, "backwards"},
                                      {1.0, 2.0, "after the data"},
                                      {std::nan(""), 0.1, "nan start"}}),
                                 &wav);
    EXPECT_EQ(texts(kept), (std::vector<std::string>{"negative start", "end past the data", "nan start"}));
}

TEST_F(WavFiles, DeclaredLengthBeyondFile) {
    std::vector<std::int16_t> s(16000, 1000);
    // Ten seconds declared, one written. 0.5–1.5 s reads bytes 16000 up to end of file and finds
    // 1000s; 3–4 s reads nothing, so peak 0 counts as silent.
    WavData wav = open(wav_bytes(s, false, 16000 * 2 * 10));
    auto kept = filter_segments(segs({{0.5, 1.5, "partly there"}, {3, 4, "beyond the end"}}), &wav);
    EXPECT_EQ(texts(kept), (std::vector<std::string>{"partly there"}));
}

TEST_F(WavFiles, SilentLinesLeaveTheRunAlone) {
    std::vector<std::int16_t> s(64000, 3000);
    for (std::size_t i = 32000; i < 48000; ++i) s[i] = 0;  // third second silent
    WavData wav = open(wav_bytes(s));
    // The silent third line is skipped before the key check, so the fourth "A" is the run's third
    // and is dropped.
    auto kept = filter_segments(segs({{0, 1, "A"}, {1, 2, "A"}, {2, 3, "A"}, {3, 4, "A"}}), &wav);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].start, 1);

    // The silent middle "A" is dropped, and "B" then starts a new run.
    auto broken = filter_segments(segs({{0, 1, "A"}, {2, 3, "A"}, {3, 4, "B"}}), &wav);
    EXPECT_EQ(texts(broken), (std::vector<std::string>{"A", "B"}));
}

TEST_F(WavFiles, RealFfmpegWav) {
    // One second of tone then one of silence, as the 16 kHz extraction writes it.
    std::string path = dir / "real.wav";
    std::string cmd =
        "ffmpeg -nostdin -loglevel error -f lavfi -i "
        "\"sine=frequency=300:duration=1,apad=whole_dur=2\" -ac 1 -ar 16000 -c:a pcm_s16le " +
        path + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto wav = open_wav_data(path);
    ASSERT_TRUE(wav.ok()) << wav.error();
    // Two seconds at 32000 bytes per second.
    EXPECT_EQ(wav->data_len(), 64000u);
    auto kept = filter_segments(segs({{0.1, 0.9, "tone"}, {1.1, 1.9, "quiet"}}), &*wav);
    EXPECT_EQ(texts(kept), (std::vector<std::string>{"tone"}));
}

TEST(SegmentJson, FieldOrder) {
    Json j = segments_to_json({Segment{1.0, 2.75, "hi"}, Segment{0.5, std::nan(""), "x"}});
    // The expectation shows a NaN end written as null.
    EXPECT_EQ(to_compact_json(j), R"([{"start":1.0,"end":2.75,"text":"hi"},{"start":0.5,"end":null,"text":"x"}])");
}

}  // namespace
